#pragma once
#include <cstdint>

namespace ktv {

// A snapshot of the box's singing controls, handed to the remote panel in-process.
struct UIStateData {
    int32_t soundState = 0;   // audio state: which track or channel plays
    int32_t playState = 0;    // 0 playing, 1 paused
    int32_t pitch = 0;        // the key panel's value truncated toward zero
    float soundVolume = 0;    // the volume panel's value

    friend bool operator==(const UIStateData&, const UIStateData&) = default;
};

}  // namespace ktv
