#pragma once
#include <string_view>

namespace ktv {

// The mixer's exposed parameters, read and written by name:
//   "MusicVol"          music level in dB; -80 and below is silence; at most +20.
//   "pitchShifterValue" pitch ratio of the key change: 1.0 = none, 2.0 = an octave up;
//                       0.5 to 2.0 (twelve semitones either way).
// Values outside a range are clamped with a log line; an unknown name or a value that is not
// a number is refused (false and a log line) and changes nothing.
class AudioMixer {
public:
    virtual ~AudioMixer() = default;
    virtual bool SetFloat(std::string_view name, float value) = 0;
    // False when the parameter cannot be read; value is then left as it was.
    virtual bool GetFloat(std::string_view name, float& value) const = 0;

    static constexpr std::string_view kMusicVol = "MusicVol";
    static constexpr std::string_view kPitchShifterValue = "pitchShifterValue";
};

}  // namespace ktv
