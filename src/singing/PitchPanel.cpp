/*
 * Holds the current key and shows it as text and slider through ValueStepper::Show. Steps, slider
 * moves and Init also raise OnValueChange; UpdatePitchValue only shows, so an echoed value starts
 * no new round of events.
 */
#include "singing/PitchPanel.h"

#include <algorithm>
#include <charconv>

namespace ktv {

PitchPanel::PitchPanel(FocusModel& focus, const std::string& parent)
    : ValueStepper(&ValueText, 0, "0"), setter(focus), plusButton(focus, parent + "/pitch/plus") {
    plusButton.OnSubmit.Add([this] { AdjValue(true); });
    setter.SetFirstSelect(&plusButton);
    Show(0);
}

std::string PitchPanel::ValueText(float v) {
    if (v == 0) v = 0;  // no "-0"
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}


void PitchPanel::Init() {
    Show(0);
    OnValueChange.Invoke(value);
}

// At a limit the event still fires: from 11.5 or from 12, a step up gives 12.
void PitchPanel::AdjValue(bool plus) {
    Show(std::clamp(value + (plus ? 1.0f : -1.0f), kMin, kMax));
    OnValueChange.Invoke(value);
}

void PitchPanel::AdjValueBySlider(float v) {
    Show(v);
    OnValueChange.Invoke(value);
}

void PitchPanel::UpdatePitchValue(float v) { Show(v); }

}  // namespace ktv
