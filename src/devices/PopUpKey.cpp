/*
 * Offers the characters of one key on four buttons and closes after a choice. SetKey fills the
 * labels and Show opens the pad; an arrow or a button submit then ends in KeyClickWithIndex, which
 * reports the character and closes. Show and ClosePanel are a pair: the modal handler, the back
 * entry and the earlier selection are set up in one and undone in the other.
 */
#include "devices/PopUpKey.h"

#include "app/Input.h"
#include "ui/kit/FocusModel.h"

namespace ktv {

PopUpKey::PopUpKey(FocusModel& focus, std::string id)
    : CloseButton(focus, id + "/close"), m_focus(focus), m_registration(focus.views, id, m_fields) {
    CloseButton.object.parent = &object;
    CloseButton.OnSubmit.Add([this] { ClosePanel(); });
    for (int i = 0; i < 4; ++i) {
        keyButtons[i] = std::make_unique<Selectable>(focus, id + "/key" + std::to_string(i));
        keyButtons[i]->object.parent = &object;
        keyButtons[i]->OnSubmit.Add([this, i] { KeyClickWithIndex(i); });
        Keys[i].parent = &object;
        Keys[i].active = true;
    }
    m_fields.Field("visible", [this] { return ViewValue(object.active); }).Field("labels", [this] {
        return ViewValue(std::vector<std::string>(keysText.begin(), keysText.end()));
    });
}

PopUpKey::~PopUpKey() {
    // The modal handler captures this, so a pad destroyed while open must take it back.
    if (IsShown()) m_focus.SetModalHandler(nullptr);
}

void PopUpKey::SetKey(std::vector<std::string> keyChar) {
    if (keyChar.size() > 4) keyChar.resize(4);  // a key offers four at most
    m_keyChar = std::move(keyChar);
    for (int i = 0; i < 4; ++i) {
        keysText[i] = i < int(m_keyChar.size()) ? m_keyChar[i] : std::string();
        keyButtons[i]->label = keysText[i];
    }
}

void PopUpKey::Show() {
    if (IsShown()) return;
    Selectable* current = m_focus.CurrentSelected();
    preSelectedObject = current ? current->Serial() : 0;
    object.SetActive(true);
    m_focus.SetModalHandler([this] { return IsShown(); });
    if (links.stackBackEvent) links.stackBackEvent([this] { ClosePanel(); });
    CloseButton.Select();
}

void PopUpKey::Update(const Input& input) {
    if (!IsShown()) return;
    // The position in this list is the index into m_keyChar, so the order has to match that of
    // Keys.
    static constexpr Key kOrder[] = {Key::Up, Key::Left, Key::Right, Key::Down};
    for (int i = 0; i < 4; ++i) {
        if (input.GetKeyDown(kOrder[i])) {
            KeyClickWithIndex(i);
            return;
        }
    }
}

void PopUpKey::KeyClickWithIndex(int index) {
    // A direction without a character, such as Down on a key with two, types nothing but still
    // closes the pad. Listeners run while the pad is still shown.
    if (index >= 0 && index < int(m_keyChar.size())) OnKeyClick.Invoke(m_keyChar[index]);
    ClosePanel();
}

void PopUpKey::ClosePanel() {
    if (!IsShown()) return;  // a second close would pop another panel's back entry
    object.SetActive(false);
    m_focus.SetModalHandler(nullptr);
    m_focus.SetSelected(m_focus.Find(preSelectedObject));
    if (links.popBackEvent) links.popBackEvent();
}

}  // namespace ktv
