#include "platform/PlatformHost.h"

#include <cstdlib>

namespace ktv {

void DesktopPlatformHost::RequestQuit() {
    if (onQuit) onQuit();
}

void DesktopPlatformHost::KillProcess() { std::exit(0); }

}  // namespace ktv
