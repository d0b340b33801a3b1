#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/Event.h"
#include "devices/KeyChars.h"
#include "devices/PopUpKey.h"
#include "ui/kit/InputField.h"
#include "ui/kit/Selectable.h"
#include "ui/kit/ViewFields.h"
#include "ui/kit/ViewRegistry.h"

namespace ktv {

class FocusModel;

// The browsing screens' search box: a text input typed through on-screen keys, each of which
// opens the four-way key pad with its characters; backspace, clear, and a switch between the
// CN (Zhuyin) and EN layouts. Every change of the text reaches onInputFieldChanged.
class SearchPanel {
public:
    enum class Layout { CN, EN };
    static constexpr int kColumns = 3;  // keys a row, for the neighbour links

    SearchPanel(FocusModel& focus, std::string id, KeyChars keyChars);
    ~SearchPanel();

    void AddCharToText(const std::string& c);
    void OnPerKeyClickedCN(int index);
    void OnPerKeyClickedEN(int index);
    void Backspace();
    void DeleteText();
    void OnValueChange(const std::string& text);
    void SetLayout(Layout layout);
    Layout layout() const { return m_layout; }

    // The on-screen key for index i of the current layout (hidden past its key count).
    Selectable& KeyButton(size_t i) { return *m_keys.at(i); }
    size_t KeyCount() const;

    InputField inputField;
    PopUpKey popUpKey;
    KeyChars keyChars;
    Selectable backspaceButton;
    Selectable clearButton;
    Selectable layoutButton;
    UiObject object{true};
    Event<const std::string&> onInputFieldChanged;

private:
    void Relabel();
    void Link();

    Layout m_layout = Layout::CN;
    std::vector<std::unique_ptr<Selectable>> m_keys;
    std::string m_layoutName = "CN";
    ViewFields m_fields;
    ViewRegistration m_registration;
    ViewList m_keyList;
    ViewListRegistration m_keyListRegistration;
};

}  // namespace ktv
