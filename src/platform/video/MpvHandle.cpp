#include "platform/video/MpvHandle.h"

#include <mpv/client.h>

namespace ktv {

MpvHandle::~MpvHandle() {
    if (m_handle) mpv_terminate_destroy(m_handle);
}

}  // namespace ktv
