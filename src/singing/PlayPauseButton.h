#pragma once

#include "singing/ToggleButton.h"

namespace ktv {

// The pause/resume switch: soundState is the play state, 0 playing and 1 paused.
class PlayPauseButton : public ToggleButton {
public:
    PlayPauseButton(FocusModel& focus, const std::string& parent) : ToggleButton(focus, parent + "/playPause", {"pause", "play"}) {}
};

}  // namespace ktv
