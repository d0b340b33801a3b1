#include "singing/ToggleButton.h"

namespace ktv {

ToggleButton::ToggleButton(FocusModel& focus, std::string id, std::array<std::string, 2> sprites)
    : switchSprites(std::move(sprites)), selectable(focus, std::move(id)) {
    selectable.OnSubmit.Add([this] { OnClick(); });
    ShowPicture();
}

void ToggleButton::Set(int state) {
    UpdateState(state);
    OnToggle.Invoke(soundState);
}

void ToggleButton::UpdateState(int state) {
    soundState = state;
    ShowPicture();
}

void ToggleButton::OnClick() { Set(soundState == 0 ? 1 : 0); }

void ToggleButton::ShowPicture() {
    // A state from a remote beyond 0/1 keeps the picture of its nearest state.
    buttonImage = switchSprites[soundState <= 0 ? 0 : 1];
    selectable.icon = buttonImage;
}

}  // namespace ktv
