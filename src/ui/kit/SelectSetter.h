#pragma once
#include <cstdint>

namespace ktv {

class FocusModel;
class Selectable;

// Focus memory of one panel: the control to focus when it opens and the one to give the focus
// back to when it closes. An unset (or since destroyed) control leaves the focus where it is.
class SelectSetter {
public:
    explicit SelectSetter(FocusModel& focus) : m_focus(focus) {}

    void SetFirstSelect(Selectable* obj);
    void SetBackSelect(Selectable* obj);
    void OnOpen();
    void OnBack();

    Selectable* firstSelectObject() const;
    Selectable* backSelectObject() const;

private:
    FocusModel& m_focus;
    uint64_t m_first = 0;
    uint64_t m_back = 0;
};

}  // namespace ktv
