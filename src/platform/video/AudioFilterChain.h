#pragma once
#include <string>

#include "platform/video/VideoPlayer.h"

namespace ktv {

// How the key change is made.
//   Resample:   resample to the new pitch, then restore the tempo (lavfi asetrate, aresample,
//               atempo). Exact pitch at a small fraction of the cost; formants move with the
//               pitch, and each key change rebuilds the filter.
//   Rubberband: the rubberband library with formant=shifted; key changes while playing are
//               seamless, but it costs several times more CPU.
enum class PitchEngine { Resample, Rubberband };

// The player's audio filters as one mpv "af" value: the channel stage (@ch), the key change
// (@rb) and the music level (@vol), each labelled so it can be addressed at run time. A
// stage with nothing to do is left out, so plain playback runs through the level only.
struct AudioFilterChain {
    AudioOutputMode mode = AudioOutputMode::ChannelsAsIs;
    int channelMask = 3;
    float pitchRatio = 1.0f;
    float volumeDb = 0.0f;
    PitchEngine engine = PitchEngine::Resample;
    std::string rubberbandOptions;  // extra "key=value:..." options for the Rubberband engine

    std::string Build() const;

    // The lavfi graph of the channel stage; empty when the source passes as it is.
    std::string ChannelGraph() const;
    std::string PitchFilter() const;  // empty when the ratio is 1
    // The lavfi volume expression for a level: "-6dB", or "0" for silence.
    static std::string VolumeExpression(float db);
    static std::string Number(double value);

    static constexpr float kSilenceDb = -80.0f;
    static constexpr float kMaxDb = 20.0f;
    static constexpr float kMinRatio = 0.5f;
    static constexpr float kMaxRatio = 2.0f;
};

}  // namespace ktv
