/*
 * Carries out the open and close protocol shared by overlay panels. OpenOverlay records where the
 * focus came from, raises and animates the panel, adds a cover layer and a back entry, then moves
 * the focus in; CloseOverlay undoes these steps and returns the focus. The m_open flag keeps the
 * two balanced, so the cover count and the stack change once per open and once per close.
 */
#include "ui/screens/framework/BasePanel.h"

#include "ui/kit/FocusModel.h"
#include "ui/kit/Selectable.h"
#include "singing/GameManager.h"
#include "ui/screens/framework/PanelContext.h"

namespace ktv {

BasePanel::BasePanel(PanelContext& context, std::string path)
    : Page(context, path), ui(path), open(context.frame, "Open", kOpenSeconds) {
    // A new panel is closed, so its controls take no input until OpenOverlay enables the group.
    group.interactable = false;
}

BasePanel::~BasePanel() = default;

void BasePanel::OnStart() {
    MoveToTop();
    if (!ui.init) {
        InitEvent();
        ui.init = true;
    }
}

void BasePanel::OnChange(BasePanel*) {}

void BasePanel::OpenPanel() { object.SetActive(true); }

void BasePanel::BackButton() {}

void BasePanel::OpenOverlay(Selectable* focusFirst) {
    if (m_open) return;  // a second open would push a second back entry
    m_open = true;
    // Must run before the focus moves below, or the panel would remember one of its own controls.
    // A target already set by the opener is kept.
    if (!setter.backSelectObject()) setter.SetBackSelect(m_context.focus.CurrentSelected());
    object.SetActive(true);
    MoveToTop();
    open.PlayForward();
    GameManager& game = m_context.game;
    game.CoverLayerCount(game.CoverLayerCount() + 1);
    // The entry calls the virtual BackButton, so the derived panel decides whether to close or
    // step back; the base version does nothing.
    game.StackBackEvent([this] { BackButton(); });
    group.interactable = true;
    m_context.OnPanel.Invoke(id(), true);
    if (focusFirst) focusFirst->Select();
    else setter.OnOpen();
}

void BasePanel::CloseOverlay() {
    if (!m_open) return;
    m_open = false;
    open.PlayBackwards();
    GameManager& game = m_context.game;
    // Removes whatever entry is on top, so this panel's own entry must be the top one when it
    // closes.
    if (!game.BackbuttonStack.empty()) game.BackbuttonStack.pop_back();
    game.CoverLayerCount(game.CoverLayerCount() - 1);
    group.interactable = false;
    object.SetActive(false);  // its controls take no focus while it fades out
    m_context.OnPanel.Invoke(id(), false);
    // Listeners run after the panel is closed but before the focus goes back, so the focus return
    // below has the last word.
    if (OnBackButtonClick.Count() > 0) {
        OnBackButtonClick.Invoke();
        OnBackButtonClick.Clear();
    }
    setter.OnBack();
    setter.SetBackSelect(nullptr);  // the next opener (or the focus then) decides again
}

}  // namespace ktv
