#pragma once

#include "singing/ToggleButton.h"

namespace ktv {

// The pause/resume switch: soundState is the play state, 0 playing and 1 paused.
class PlayPauseButton : public ToggleButton {
public:
    explicit PlayPauseButton(FocusModel& focus) : ToggleButton(focus, "PlayPauseButton", {"pause", "play"}) {}
};

}  // namespace ktv
