/*
 * Shows a stored text through the game manager and routes a login check to an event, a toast or
 * the scanner.
 */
#include "ui/screens/framework/ToastMessage.h"

#include "singing/GameManager.h"

namespace ktv {

ToastMessage::ToastMessage(GameManager& game, std::function<void()> startScan, std::string t)
    : text(std::move(t)), m_game(game), m_startScan(std::move(startScan)) {}

void ToastMessage::ShowMessage() { m_game.ToastMessage(text); }

void ToastMessage::CheckLoginState() {
    // The first match wins, so logged in on a box shows no toast.
    if (m_game.IsLogin()) {
        if (OnCheckPassed.Count() > 0) OnCheckPassed.Invoke();
    } else if (m_game.isTV()) {
        ShowMessage();
    } else if (m_startScan) {
        m_startScan();
    }
}

}  // namespace ktv
