/*
 * Drops the focus on a Down press in the second field, judged by the selection from before
 * routing, with a latch that opens when Down is up.
 */
#include "devices/AndroidBoxInputFix.h"

#include "app/Input.h"
#include "ui/kit/FocusModel.h"

namespace ktv {

void AndroidBoxInputFix::Update(const Input& input) {
    if (navigationLocked && !input.GetKey(Key::Down)) navigationLocked = false;
    if (secondInputField && m_focus.SelectedBeforeRouting() == secondInputField && input.GetKeyDown(Key::Down) &&
        !navigationLocked) {
        navigationLocked = true;
        m_focus.SetSelected(nullptr);
    }
}

}  // namespace ktv
