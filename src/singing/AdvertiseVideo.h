#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace ktv {

class VideoPlayer;

// A view that plays one advertising clip, chosen at random each time it is shown.
class AdvertiseVideo {
public:
    AdvertiseVideo(VideoPlayer& player, std::vector<std::string> clips, uint32_t seed = std::random_device{}());

    void OnEnable();   // the view became active: prepare a random clip
    void OnDisable();  // the view became inactive: stop

    VideoPlayer& loadindAdvertise;
    std::vector<std::string> advertises;  // clip addresses

private:
    std::mt19937 m_random;
};

}  // namespace ktv
