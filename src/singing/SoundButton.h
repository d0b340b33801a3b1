#pragma once

#include "singing/ToggleButton.h"

namespace ktv {

// The vocal/accompaniment switch: soundState is the audio state (track or channel 0 or 1).
class SoundButton : public ToggleButton {
public:
    explicit SoundButton(FocusModel& focus) : ToggleButton(focus, "SoundButton", {"sound_state_0", "sound_state_1"}) {}
};

}  // namespace ktv
