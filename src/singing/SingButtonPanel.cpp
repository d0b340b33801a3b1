/*
 * Slides the control bar in and out and moves the focus with it. Keys push an absolute hide time
 * forward, and Update closes the bar once the frame clock reaches it.
 */
#include "singing/SingButtonPanel.h"

#include "app/Frame.h"
#include "singing/SingPanelManager.h"

namespace ktv {

SingButtonPanel::SingButtonPanel(Frame& frame, SingPanelManager& singPanel)
    : open(frame, "Open", kOpenSeconds), m_frame(frame), sPanelManager(singPanel) {}

void SingButtonPanel::OpenPanel() {
    if (nowShow) {
        open.PlayBackwards();
        sPanelManager.backButton.Select();
        canvasGroup.interactable = false;
    } else {
        open.PlayForward();
        sPanelManager.soundButton.selectable.Select();
        canvasGroup.interactable = true;
    }
    nowShow = !nowShow;
}

void SingButtonPanel::Init() {
    // OpenPanel is a toggle, so calling it on a hidden bar would show it.
    if (nowShow) OpenPanel();
}

void SingButtonPanel::Update() {
    double now = m_frame.Time();
    // Set before the test below, so a key in the deadline's own frame keeps the bar; a key at 5.0
    // moves hiding to 15.0.
    if (m_frame.input.AnyKey()) timeStamp = now + kAutoHideSeconds;
    if (now + 1e-9 >= timeStamp && nowShow) OpenPanel();  // frame times are summed in floating point
}

}  // namespace ktv
