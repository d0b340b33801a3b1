/*
 * Logs the refused address as a warning and returns false to the caller.
 */
#include "singing/NullVideoPlayer.h"

#include "app/Log.h"

namespace ktv {

bool NullVideoPlayer::OpenMedia(const std::string& address) {
    Debug::LogWarning("VideoPlayer: this run has no video player; not opening " + address);
    return false;
}

}  // namespace ktv
