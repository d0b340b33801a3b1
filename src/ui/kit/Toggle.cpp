/*
 * Flips a toggle on a press and keeps a group exclusive: a toggle turned on has its group switch
 * the others off through the same setter, so their events fire too. Toggle and group point at each
 * other, and both sides are updated on joining and leaving.
 */
#include "ui/kit/Toggle.h"

#include <algorithm>

namespace ktv {

Toggle::Toggle(FocusModel& focus, std::string id, bool on) : Selectable(focus, std::move(id)), m_on(on) {
    OnSubmit.Add([this] {
        if (m_group && m_on && !m_group->allowSwitchOff) return;
        SetIsOn(!m_on);
    });
}

Toggle::~Toggle() { SetGroup(nullptr); }

void Toggle::SetIsOn(bool on) {
    if (on == m_on) return;
    m_on = on;
    // m_on is already set, and the others' "off" events fire before this toggle's "on" event.
    // Switching off does not notify the group, so this does not recurse.
    if (on && m_group) m_group->NotifyOn(*this);
    OnValueChanged.Invoke(on);
}

void Toggle::SetGroup(ToggleGroup* group) {
    if (m_group == group) return;
    if (m_group) m_group->Unregister(*this);
    m_group = group;
    if (m_group) m_group->Register(*this);
}

void ToggleGroup::Register(Toggle& toggle) {
    if (std::find(m_toggles.begin(), m_toggles.end(), &toggle) == m_toggles.end()) m_toggles.push_back(&toggle);
    toggle.m_group = this;
    // A toggle that joins while on wins over the one that was on.
    if (toggle.isOn()) NotifyOn(toggle);
}

void ToggleGroup::Unregister(Toggle& toggle) {
    m_toggles.erase(std::remove(m_toggles.begin(), m_toggles.end(), &toggle), m_toggles.end());
    if (toggle.m_group == this) toggle.m_group = nullptr;
}

Toggle* ToggleGroup::ActiveToggle() const {
    for (Toggle* t : m_toggles)
        if (t->isOn()) return t;
    return nullptr;
}

void ToggleGroup::NotifyOn(Toggle& on) {
    for (Toggle* t : m_toggles)
        if (t != &on && t->isOn()) t->SetIsOn(false);
}

}  // namespace ktv
