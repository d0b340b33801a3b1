#pragma once
#include <string>
#include <vector>

#include "app/Event.h"
#include "ui/kit/Selectable.h"

namespace ktv {

class ToggleGroup;

// An on/off control: pressing it flips it (or, in a group, turns it on). OnValueChanged
// fires with the new value on every change, from a press or from code.
class Toggle : public Selectable {
public:
    Toggle(FocusModel& focus, std::string id, bool on = false);
    ~Toggle();

    bool isOn() const { return m_on; }
    void SetIsOn(bool on);
    void SetIsOnWithoutNotify(bool on) { m_on = on; }
    void SetGroup(ToggleGroup* group);
    ToggleGroup* Group() const { return m_group; }

    Event<bool> OnValueChanged;

private:
    friend class ToggleGroup;
    bool m_on;
    ToggleGroup* m_group = nullptr;
};

// At most one toggle of the group is on; with allowSwitchOff false, exactly one once any is
// (pressing the one that is on leaves it on).
class ToggleGroup {
public:
    bool allowSwitchOff = false;
    void Register(Toggle& toggle);
    void Unregister(Toggle& toggle);
    Toggle* ActiveToggle() const;
    const std::vector<Toggle*>& Toggles() const { return m_toggles; }

private:
    friend class Toggle;
    void NotifyOn(Toggle& toggle);
    std::vector<Toggle*> m_toggles;
};

}  // namespace ktv
