/*
 * Shows and hides the pop-up and its address sub-panel in matched steps: opening activates the
 * panel, opens its SelectSetter and pushes a close callback, and closing undoes all three.
 */
#include "online/ConnectCheckPanel.h"

namespace ktv {

ConnectCheckPanel::ConnectCheckPanel(FocusModel& focus) : ipInputSetter(focus), selectSetter(focus) {}

void ConnectCheckPanel::OpenPanel() {
    panel.SetActive(true);
    selectSetter.OnOpen();
    // The callback captures this object, which has to outlive the stack entry.
    if (links.stackBackEvent) links.stackBackEvent([this] { ClosePanel(); });
}

void ConnectCheckPanel::ClosePanel() {
    phonePopupPanel.SetActive(false);
    selectSetter.OnBack();
    panel.SetActive(false);
    if (links.popBackEvent) links.popBackEvent();
}

void ConnectCheckPanel::OpenInputPanel() {
    ipInputPanel.SetActive(true);
    ipInputSetter.OnOpen();
    if (links.stackBackEvent) links.stackBackEvent([this] { CloseInputPanel(); });
}

void ConnectCheckPanel::CloseInputPanel() {
    ipInputPanel.SetActive(false);
    ipInputSetter.OnBack();
    if (links.popBackEvent) links.popBackEvent();
}

void ConnectCheckPanel::OnConnected() {
    if (ipInputPanel.activeSelf()) {
        // The typed address is dropped only if the sub-panel was open.
        ipInputField.clear();
        ipInputPanel.SetActive(false);
    }
    panel.SetActive(false);
}

}  // namespace ktv
