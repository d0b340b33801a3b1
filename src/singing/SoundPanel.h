#pragma once
#include <string>

#include "app/Event.h"
#include "singing/ValueStepper.h"

namespace ktv {

// The volume panel: a linear volume, the percentage its steps move in, its text and slider.
class SoundPanel : public ValueStepper {
public:
    static constexpr int kStep = 5;
    static constexpr float kMinValue = 0.0001f;  // -80 dB: the bottom step is silence, not -inf

    // From the settings' volume (0 means unset: 50 %), then the value event.
    void Init(float soundValue);
    // Five percent up or down within 0..100; the value maps 0 % to 0.0001 and 100 % to 1.
    void AdjValue(bool plus);
    // From the slider: the value and text follow, the step percentage does not.
    void AdjValueBySlider(float v);
    // Shows a value (from a remote) without the value event.
    void UpdateSoundValue(float v);

    static std::string PercentText(int pct) { return std::to_string(pct) + "%"; }

    SoundPanel();
    int Pct = 100;
    Event<float> OnSoundValueChange;

};

}  // namespace ktv
