/*
 * Forwards the button's submit event to the controller's BackButtonClick; the controller is
 * captured by reference and must outlive the button.
 */
#include "ui/screens/framework/BackButton.h"

#include "singing/GameManager.h"

namespace ktv {

BackButton::BackButton(FocusModel& focus, std::string id, GameManager& game) : Selectable(focus, std::move(id)) {
    OnSubmit.Add([&game] { game.BackButtonClick(); });
}

}  // namespace ktv
