#pragma once
#include <functional>
#include <string>

#include "ui/kit/SelectSetter.h"
#include "ui/kit/UiState.h"

namespace ktv {

class FocusModel;

// The calls ConnectCheckPanel makes upward, wired by the composition root; an unset one does nothing.
struct ConnectCheckPanelLink {
    // The controller's back-button stack.
    std::function<void(std::function<void()> action)> stackBackEvent;
    std::function<void()> popBackEvent;
};

// The pop-up that guides a phone to the box, with a sub-panel for typing the box's address.
class ConnectCheckPanel {
public:
    explicit ConnectCheckPanel(FocusModel& focus);

    UiObject panel{false};
    UiObject ipInputPanel{false};
    SelectSetter ipInputSetter;
    SelectSetter selectSetter;
    std::string ipInputField;
    UiObject phonePopupPanel{false};

    ConnectCheckPanelLink links;

    void OpenPanel();
    void ClosePanel();
    void OpenInputPanel();
    void CloseInputPanel();
    // A connection was made. The back-button entries of the open panels stay on the stack.
    void OnConnected();
};

}  // namespace ktv
