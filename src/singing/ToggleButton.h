#pragma once
#include <array>
#include <string>

#include "app/Event.h"
#include "ui/kit/Selectable.h"

namespace ktv {

class FocusModel;

// A two-state switch of the singing screen: its state picks one of two pictures, a click
// flips it and fires OnToggle with the new state.
class ToggleButton {
public:
    ToggleButton(FocusModel& focus, std::string id, std::array<std::string, 2> sprites);

    // Sets the state and its picture, then fires OnToggle with it.
    void Set(int state);
    // Shows a state (and keeps it) without firing OnToggle.
    void UpdateState(int state);
    // The click: the other state, through Set.
    void OnClick();

    int soundState = 0;
    std::array<std::string, 2> switchSprites;
    std::string buttonImage;  // the picture shown
    Event<int> OnToggle;
    Selectable selectable;

private:
    void ShowPicture();
};

}  // namespace ktv
