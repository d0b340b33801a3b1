/*
 * A focusable control that opens a list of options and keeps one as its value. Show opens the list
 * and takes the modal handler, Update moves the highlight, and a submit or the list's "pick" call
 * closes it and sets the value. Views read the rows through the callbacks on m_list, so a change
 * to the options, highlight or value has to be followed by Changed.
 */
#include "ui/kit/Dropdown.h"

#include <algorithm>

#include "app/Input.h"
#include "ui/kit/FocusModel.h"

namespace ktv {

Dropdown::Dropdown(FocusModel& focus, std::string id, std::vector<std::string> options)
    : Selectable(focus, id), m_listRegistration(focus.views, id + "/options", m_list) {
    m_list.roles = {"label", "highlighted", "current"};
    m_list.count = [this] { return m_options.size(); };
    m_list.fill = [this](size_t i, ViewList::Row& row) {
        // The cells follow the order of roles above: label, highlighted, current.
        row = {ViewValue(m_options[i]), ViewValue(int(i) == m_highlighted), ViewValue(int(i) == m_value)};
    };
    m_list.call = [this](std::string_view name, size_t i, const ViewArgs&) {
        if (name != "pick" || i >= m_options.size()) return false;
        Cancel();
        SetValue(int(i));
        m_list.Changed();
        return true;
    };
    OnSubmit.Add([this] {
        if (!m_expanded) {
            Show();
            return;
        }
        int picked = m_highlighted;
        // Closed before the value is set, so OnValueChanged listeners find the list shut and the
        // modal handler released.
        Cancel();
        SetValue(picked);
    });
    SetOptions(std::move(options));
}

Dropdown::~Dropdown() = default;

void Dropdown::SetOptions(std::vector<std::string> options) {
    m_options = std::move(options);
    // Clamping keeps the index valid for Refresh: with value 4, a new list of three options gives
    // 2. OnValueChanged is not raised for this.
    m_value = m_options.empty() ? 0 : std::clamp(m_value, 0, int(m_options.size()) - 1);
    Refresh();
}

void Dropdown::SetValue(int index) {
    // Picking the current option again is ignored too, so listeners hear only real changes.
    if (index < 0 || index >= int(m_options.size()) || index == m_value) return;
    m_value = index;
    Refresh();
    OnValueChanged.Invoke(m_value);
}

void Dropdown::Show() {
    if (m_options.empty() || !CanFocus()) return;
    m_expanded = true;
    m_highlighted = m_value;
    Focus().SetModalHandler([this] { return m_expanded; });
    m_list.Changed();
}

void Dropdown::Cancel() {
    if (!m_expanded) return;
    m_expanded = false;
    Focus().SetModalHandler(nullptr);
    m_list.Changed();
}

void Dropdown::Update(const Input& input) {
    if (!m_expanded) return;
    // The highlight stops at both ends instead of wrapping round.
    if (input.GetKeyDown(Key::Up) && m_highlighted > 0) --m_highlighted, m_list.Changed();
    if (input.GetKeyDown(Key::Down) && m_highlighted + 1 < int(m_options.size())) ++m_highlighted, m_list.Changed();
}

void Dropdown::Refresh() {
    m_caption = m_options.empty() ? std::string() : m_options[m_value];
    label = m_caption;
    m_list.Changed();
}

}  // namespace ktv
