#pragma once
#include <string>

#include "app/Event.h"
#include "ui/kit/SelectSetter.h"
#include "singing/ValueStepper.h"
#include "ui/kit/Selectable.h"

namespace ktv {

class FocusModel;

// The key panel: a value in semitones, its text and slider.
class PitchPanel : public ValueStepper {
public:
    static constexpr float kMin = -12;
    static constexpr float kMax = 12;

    // parent: the id of the screen it sits on.
    PitchPanel(FocusModel& focus, const std::string& parent);

    // Value 0, text "0", slider 0, then the value event with 0.
    void Init();
    // One semitone up or down, kept within -12..+12.
    void AdjValue(bool plus);
    // From the slider: taken as it is.
    void AdjValueBySlider(float v);
    // Shows a value (from a remote) without the value event.
    void UpdatePitchValue(float v);

    // A value as the panels write it: shortest round-trip form, "3", "-2.5".
    static std::string ValueText(float v);

    SelectSetter setter;
    Selectable plusButton;
    Event<float> OnValueChange;

};

}  // namespace ktv
