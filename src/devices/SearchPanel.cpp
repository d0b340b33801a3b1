/*
 * Turns key choices into search text and reports its changes. Submitting an on-screen key opens
 * the pad with that key's characters; the pad's choice, backspace and clear all write through
 * inputField.SetText, and OnValueChange passes the field's change event on to onInputFieldChanged.
 * The current layout decides which character sets are used, so a switch goes through SetLayout,
 * which relabels the keys, rebuilds the focus links and notifies the key list.
 */
#include "devices/SearchPanel.h"

#include <algorithm>

#include "app/Log.h"
#include "ui/kit/FocusModel.h"
#include "ui/kit/GridLinks.h"

namespace ktv {

namespace {
std::string Joined(const KeyAraySet& set) {
    std::string out;
    for (auto& c : set.charPerKey) out += c;
    return out;
}

// Drops the last character: one UTF-16 unit for every character of the BMP (all that the keys
// offer); one beyond it goes whole, since half of it is not text.
void DropLastCharacter(std::string& text) {
    // UTF-8 continuation bytes begin with the bits 10. The loop steps back over them and the
    // resize cuts the lead byte as well: for the three bytes of 刪, i goes from 3 to 1 and the text
    // becomes empty.
    size_t i = text.size();
    while (i > 0 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) --i;
    text.resize(i > 0 ? i - 1 : 0);
}
}  // namespace

SearchPanel::SearchPanel(FocusModel& focus, std::string id, KeyChars chars)
    : inputField(focus, id + "/input"),
      popUpKey(focus, id + "/pad"),
      keyChars(std::move(chars)),
      backspaceButton(focus, id + "/backspace"),
      clearButton(focus, id + "/clear"),
      layoutButton(focus, id + "/layoutSwitch"),
      m_registration(focus.views, id, m_fields),
      m_keyListRegistration(focus.views, id + "/keys", m_keyList) {
    // One button per index serves both layouts, so the larger count is made: with 14 CN and 12 EN
    // keys there are 14 buttons, the last two inactive in EN.
    size_t keys = std::max(keyChars.keyCharCN.size(), keyChars.keyCharEN.size());
    for (size_t i = 0; i < keys; ++i) {
        auto key = std::make_unique<Selectable>(focus, id + "/key" + std::to_string(i));
        key->object.parent = &object;
        // The layout is looked up at the click and not bound here, so the same button follows a
        // switch.
        key->OnSubmit.Add([this, i] {
            if (m_layout == Layout::CN) OnPerKeyClickedCN(int(i));
            else OnPerKeyClickedEN(int(i));
        });
        m_keys.push_back(std::move(key));
    }
    for (Selectable* s : {static_cast<Selectable*>(&inputField), &backspaceButton, &clearButton, &layoutButton})
        s->object.parent = &object;
    inputField.interactable = false;  // typed through the keys only
    backspaceButton.label = "刪除";
    clearButton.label = "清除";
    backspaceButton.OnSubmit.Add([this] { Backspace(); });
    clearButton.OnSubmit.Add([this] { DeleteText(); });
    layoutButton.OnSubmit.Add([this] { SetLayout(m_layout == Layout::CN ? Layout::EN : Layout::CN); });
    inputField.OnValueChanged.Add([this](const std::string& text) { OnValueChange(text); });
    popUpKey.OnKeyClick.Add([this](const std::string& c) { AddCharToText(c); });

    m_fields.Field("text", [this] { return ViewValue(inputField.text()); }).Text("layout", m_layoutName);
    m_keyList.roles = {"id", "label"};
    m_keyList.count = [this] { return KeyCount(); };
    m_keyList.fill = [this](size_t i, ViewList::Row& row) { row = {ViewValue(m_keys[i]->id()), ViewValue(m_keys[i]->label)}; };
    // Gives the keys their first labels and links, so it must come after the buttons and the list
    // callbacks are in place.
    Relabel();
}

SearchPanel::~SearchPanel() = default;

// This is at most m_keys.size(), as the buttons were made for the larger layout, so indexes below
// it are valid there.
size_t SearchPanel::KeyCount() const {
    return m_layout == Layout::CN ? keyChars.keyCharCN.size() : keyChars.keyCharEN.size();
}

void SearchPanel::AddCharToText(const std::string& c) { inputField.SetText(inputField.text() + c); }

void SearchPanel::OnPerKeyClickedCN(int index) {
    if (index < 0 || index >= int(keyChars.keyCharCN.size())) return;
    popUpKey.SetKey(keyChars.keyCharCN[index].charPerKey);
    popUpKey.Show();
}

void SearchPanel::OnPerKeyClickedEN(int index) {
    if (index < 0 || index >= int(keyChars.keyCharEN.size())) return;
    popUpKey.SetKey(keyChars.keyCharEN[index].charPerKey);
    popUpKey.Show();
}

void SearchPanel::Backspace() {
    if (inputField.text().empty()) return;
    std::string text = inputField.text();
    DropLastCharacter(text);
    inputField.SetText(std::move(text));
}

void SearchPanel::DeleteText() { inputField.SetText(""); }

void SearchPanel::OnValueChange(const std::string& text) {
    Debug::Log("OnValueChange event received. New text is [" + text + "].");
    onInputFieldChanged.Invoke(text);
}

// m_layout has to change before Relabel runs, since Relabel, Link and KeyCount all read it.
void SearchPanel::SetLayout(Layout layout) {
    m_layout = layout;
    m_layoutName = layout == Layout::CN ? "CN" : "EN";
    Relabel();
}

void SearchPanel::Relabel() {
    const auto& sets = m_layout == Layout::CN ? keyChars.keyCharCN : keyChars.keyCharEN;
    for (size_t i = 0; i < m_keys.size(); ++i) {
        // Keys past the end of the current layout are made inactive and blanked, not removed, so a
        // later switch can bring them back.
        m_keys[i]->object.active = i < sets.size();
        m_keys[i]->label = i < sets.size() ? Joined(sets[i]) : std::string();
    }
    // The label names the layout the button leads to, not the one in use.
    layoutButton.label = m_layout == Layout::CN ? "英數" : "注音";
    Link();
    m_keyList.Changed();
}

// Only the keys of the current layout enter the grid, so this must run again after each switch.
void SearchPanel::Link() {
    std::vector<std::vector<GridCell>> rows;
    size_t count = KeyCount();
    for (size_t i = 0; i < count; ++i) {
        // A row starts at each multiple of kColumns, so the key at index kColumns opens the second
        // row in column 0; the last key row may be short.
        if (i % kColumns == 0) rows.emplace_back();
        rows.back().push_back({m_keys[i].get(), int(i % kColumns)});
    }
    rows.push_back({{&clearButton, 0}, {&backspaceButton, 1}, {&layoutButton, 2}});
    LinkGrid(rows);
}

}  // namespace ktv
