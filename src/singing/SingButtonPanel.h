#pragma once

#include "ui/kit/TweenAnimation.h"
#include "ui/kit/UiState.h"

namespace ktv {

class Frame;
class SingPanelManager;

// The singing screen's control bar: opened and closed by one control, and hidden by itself
// 10 seconds after the last key was held.
class SingButtonPanel {
public:
    static constexpr double kAutoHideSeconds = 10.0;
    static constexpr double kOpenSeconds = 0.3;

    SingButtonPanel(Frame& frame, SingPanelManager& singPanel);

    // Toggles: hiding gives the focus to the back button, showing to the audio switch.
    void OpenPanel();
    void Init();  // hides the bar if it is shown
    void Update();

    bool nowShow = false;
    TweenAnimation open;  // "Open"
    double timeStamp = kAutoHideSeconds;
    UiGroup canvasGroup{false};

private:
    Frame& m_frame;
    SingPanelManager& sPanelManager;
};

}  // namespace ktv
