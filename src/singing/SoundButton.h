#pragma once

#include "singing/ToggleButton.h"

namespace ktv {

// The vocal/accompaniment switch: soundState is the audio state (track or channel 0 or 1).
class SoundButton : public ToggleButton {
public:
    SoundButton(FocusModel& focus, const std::string& parent)
        : ToggleButton(focus, parent + "/sound", {"sound_state_0", "sound_state_1"}) {}
};

}  // namespace ktv
