#pragma once
#include <functional>
#include <string>

#include "app/Event.h"

namespace ktv {

class GameManager;

// A toast text bound to a button, and the login check of features that need a member: logged
// in, the feature goes on (OnCheckPassed); on the box, the text is shown; on a phone, the QR
// scanner starts so the phone can join a box and log in there.
class ToastMessage {
public:
    // startScan: the phone's QR scanner (QRCodeManager::StartScan).
    ToastMessage(GameManager& game, std::function<void()> startScan, std::string text = {});

    void ShowMessage();
    void CheckLoginState();

    std::string text;
    Event<> OnCheckPassed;

private:
    GameManager& m_game;
    std::function<void()> m_startScan;
};

}  // namespace ktv
