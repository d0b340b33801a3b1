/*
 * Stores changed text before notifying, so a listener already reads the new value from text().
 */
#include "ui/kit/InputField.h"

namespace ktv {

InputField::InputField(FocusModel& focus, std::string id) : Selectable(focus, std::move(id)) {}

void InputField::SetText(std::string text) {
    if (text == m_text) return;
    m_text = std::move(text);
    OnValueChanged.Invoke(m_text);
}

}  // namespace ktv
