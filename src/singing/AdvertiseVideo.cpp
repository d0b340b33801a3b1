/*
 * Opens a randomly picked clip on a borrowed player when enabled, and stops that player when
 * disabled.
 */
#include "singing/AdvertiseVideo.h"

#include "app/Log.h"
#include "platform/video/VideoPlayer.h"

namespace ktv {

AdvertiseVideo::AdvertiseVideo(VideoPlayer& player, std::vector<std::string> clips, uint32_t seed)
    : loadindAdvertise(player), advertises(std::move(clips)), m_random(seed) {}

void AdvertiseVideo::OnEnable() {
    if (advertises.empty()) {
        Debug::LogWarning("AdvertiseVideo: no clips to show");
        return;
    }
    // Both bounds are inclusive, hence size() - 1; without the empty check above, 0 - 1 would
    // wrap.
    std::uniform_int_distribution<size_t> pick(0, advertises.size() - 1);
    loadindAdvertise.OpenMedia(advertises[pick(m_random)]);
}

void AdvertiseVideo::OnDisable() { loadindAdvertise.Stop(); }

}  // namespace ktv
