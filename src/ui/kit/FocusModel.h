#pragma once
#include <cstdint>
#include <unordered_map>

namespace ktv {

class Selectable;

// Which control has the input focus. One control at most is selected; the last selected one
// is kept when the selection is cleared, since panels hand the focus back to it. Controls are
// known by serial number, so a control that has been destroyed is never focused again.
class FocusModel {
public:
    Selectable* CurrentSelected() const { return Find(m_current); }
    // The control selected most recently (it may be the current one).
    Selectable* LastSelected() const { return Find(m_last); }
    // Null clears the current selection and keeps the last one.
    void SetSelected(Selectable* selectable);
    // Counts every change of the current selection, for views that redraw on change.
    uint64_t ChangeCount() const { return m_changes; }

    Selectable* Find(uint64_t serial) const;
    uint64_t Register(Selectable* selectable);
    void Unregister(uint64_t serial);

private:
    std::unordered_map<uint64_t, Selectable*> m_live;
    uint64_t m_current = 0;
    uint64_t m_last = 0;
    uint64_t m_changes = 0;
};

}  // namespace ktv
