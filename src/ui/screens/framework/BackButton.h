#pragma once
#include <string>

#include "ui/kit/Selectable.h"

namespace ktv {

class GameManager;

// The on-screen back button: pressing it is the controller's BackButtonClick, as the
// remote's Back key is.
class BackButton : public Selectable {
public:
    BackButton(FocusModel& focus, std::string id, GameManager& game);
    Selectable& backButton() { return *this; }
};

}  // namespace ktv
