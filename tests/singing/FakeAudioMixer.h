/*
 * An in-memory audio mixer for tests: writes go both into a map of current values and into an
 * ordered log, and reads come from the map.
 */
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/video/AudioMixer.h"

namespace ktv::test {

// A mixer that keeps its two parameters and every write to them.
class FakeAudioMixer : public AudioMixer {
public:
    // Accepts names that are not in the map yet and adds them, so a misspelled name shows up in
    // the log and not as a failure.
    bool SetFloat(std::string_view name, float value) override {
        writes.emplace_back(std::string(name), value);
        values[std::string(name)] = value;
        return true;
    }
    bool GetFloat(std::string_view name, float& value) const override {
        // Clearing readable makes reads fail while writes still work. On failure the caller's
        // value is left untouched.
        if (!readable) return false;
        auto it = values.find(std::string(name));
        if (it == values.end()) return false;
        value = it->second;
        return true;
    }
    std::vector<float> Writes(std::string_view name) const {
        std::vector<float> out;
        for (auto& [n, v] : writes)
            if (n == name) out.push_back(v);
        return out;
    }
    // Throws std::out_of_range for a name that was never set.
    float Value(const std::string& name) const { return values.at(name); }

    std::map<std::string, float> values{{"MusicVol", 0.0f}, {"pitchShifterValue", 1.0f}};
    std::vector<std::pair<std::string, float>> writes;
    bool readable = true;
};

}  // namespace ktv::test
