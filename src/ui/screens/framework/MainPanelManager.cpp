/*
 * Switches the main screen between the menu, the member panel and plain pages. Each opening pushes
 * a back entry bound to the matching close method, and that method pops one entry when it runs.
 * The member panel swaps input between the menu's group and its own, while a plain page leaves
 * both groups alone and handles its focus through its own setter. currentPanel tracks what is
 * open, and previewPanel remembers what the member panel covered.
 */
#include "ui/screens/framework/MainPanelManager.h"

#include "singing/GameManager.h"
#include "ui/screens/framework/BasePanel.h"
#include "ui/screens/framework/PanelContext.h"

namespace ktv {

// centerGroup is a reference to the controller's mainPanelG, so switching it here switches the
// menu's real input group and not a copy.
MainPanelManager::MainPanelManager(PanelContext& context, BasePanel* panel)
    : blackBGOpen(context.frame, "Open", BasePanel::kOpenSeconds),
      myPanel(panel),
      centerGroup(context.game.mainPanelG),
      myPanelSelectSetter(context.focus),
      m_context(context) {
    canvasGroup.interactable = false;
}

void MainPanelManager::OpenMyPanel() {
    if (!myPanel || m_myPanelOpen) return;  // one back entry per open panel
    m_myPanelOpen = true;
    // Remembers the page underneath: with page P open, previewPanel becomes P and currentPanel the
    // member panel, and MainBackButton later makes P current again.
    previewPanel = currentPanel;
    currentPanel = myPanel;
    myPanel->object.SetActive(true);
    myPanel->MoveToTop();
    myPanel->OnShow();
    myPanel->open.PlayForward();
    blackBG.SetActive(true);
    blackBGOpen.PlayForward();
    // The menu's input goes off as the panel's goes on, so keys do not reach both.
    centerGroup.interactable = false;
    canvasGroup.interactable = true;
    myPanel->group.parent = &canvasGroup;
    myPanel->group.interactable = true;
    m_context.OnPanel.Invoke(myPanel->id(), true);
    myPanelSelectSetter.OnOpen();
    m_context.game.StackBackEvent([this] { MainBackButton(); });
}

void MainPanelManager::MainBackButton() {
    // A call while the panel is closed must stop here, as the pop at the end would remove an entry
    // belonging to something else.
    if (!m_myPanelOpen) return;
    m_myPanelOpen = false;
    myPanel->open.PlayBackwards();
    blackBGOpen.PlayBackwards();
    blackBG.SetActive(false);
    canvasGroup.interactable = false;
    centerGroup.interactable = true;
    myPanel->object.SetActive(false);
    currentPanel = previewPanel;
    m_context.OnPanel.Invoke(myPanel->id(), false);
    myPanelSelectSetter.OnBack();
    GameManager& game = m_context.game;
    if (!game.BackbuttonStack.empty()) game.BackbuttonStack.pop_back();
}

void MainPanelManager::OpenPanel(Page& panel) {
    // Both tests are needed: a page deactivated directly is still held in currentPanel, and the
    // active check lets it open again.
    if (currentPanel == &panel && panel.IsActive()) return;  // already open: one back entry
    panel.Activate();
    currentPanel = &panel;
    m_context.game.StackBackEvent([this] { ClosePanel(); });
}

// Runs as the back entry that OpenPanel pushed, and pops the stack itself.
void MainPanelManager::ClosePanel() {
    if (currentPanel) {
        // Points into the page itself, so it is valid for as long as that page lives.
        tempSetter = &currentPanel->setter;
        currentPanel->Deactivate();  // gives the focus back through its setter
        currentPanel = nullptr;
    }
    GameManager& game = m_context.game;
    if (!game.BackbuttonStack.empty()) game.BackbuttonStack.pop_back();
}

}  // namespace ktv
