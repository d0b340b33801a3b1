#include "singing/SoundPanel.h"

#include <algorithm>

namespace ktv {

void SoundPanel::Show(float v) {
    value = v;
    valueText = PercentText(static_cast<int>(v * 100.0f));
    slider = v;
}

void SoundPanel::Init(float soundValue) {
    float v = soundValue == 0 ? 0.5f : soundValue;
    Pct = static_cast<int>(v * 100.0f);
    value = v;
    valueText = PercentText(Pct);
    slider = v;
    OnSoundValueChange.Invoke(v);
}

void SoundPanel::AdjValue(bool plus) {
    Pct = std::clamp(Pct + (plus ? kStep : -kStep), 0, 100);
    valueText = PercentText(Pct);
    value = std::clamp(static_cast<float>(Pct) / 100.0f * 0.9999f + 0.0001f, kMinValue, 1.0f);
    slider = value;
    OnSoundValueChange.Invoke(value);
}

void SoundPanel::AdjValueBySlider(float v) {
    Show(v);
    OnSoundValueChange.Invoke(v);
}

void SoundPanel::UpdateSoundValue(float v) { Show(v); }

}  // namespace ktv
