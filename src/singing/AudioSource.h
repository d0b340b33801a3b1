#pragma once
#include <string>

namespace ktv {

// The auxiliary audio output beside the video: a clip the screens may play over it. Playback
// stops it (and drops the clip) whenever the video is stopped.
class AudioSource {
public:
    void Play() { isPlaying = !clip.empty(); }
    void Stop() { isPlaying = false; }

    std::string clip;  // address of the clip; empty when none
    bool isPlaying = false;
};

}  // namespace ktv
