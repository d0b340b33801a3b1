#pragma once
#include <cstdint>

namespace ktv {

class FocusModel;
class Input;
class Selectable;

// Keeps the focus from sticking in the second field of a two-field form on a TV box: Down
// pressed there clears the focus at the end of that frame, once per press (holding Down does
// not clear it again until Down is released).
class AndroidBoxInputFix {
public:
    explicit AndroidBoxInputFix(FocusModel& focus) : m_focus(focus) {}

    // Once per frame, after the key router (it looks at the focus the frame began with).
    void Update(const Input& input);

    Selectable* firstInputField = nullptr;  // not used
    Selectable* secondInputField = nullptr;
    bool navigationLocked = false;

private:
    FocusModel& m_focus;
};

}  // namespace ktv
