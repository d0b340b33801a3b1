#pragma once
#include <string>

#include "app/Event.h"
#include "ui/kit/Selectable.h"

namespace ktv {

// A text input. Every change of the text, typed or set from code, fires OnValueChanged with
// the whole text; setting the same text again fires nothing.
class InputField : public Selectable {
public:
    InputField(FocusModel& focus, std::string id);

    const std::string& text() const { return m_text; }
    void SetText(std::string text);
    void SetTextWithoutNotify(std::string text) { m_text = std::move(text); }

    std::string placeholder;
    Event<const std::string&> OnValueChanged;

private:
    std::string m_text;
};

}  // namespace ktv
