/*
 * Keeps a linear volume next to a whole percentage: AdjValue moves the percentage and derives the
 * volume from it, and listeners receive the volume.
 */
#include "singing/SoundPanel.h"

#include <algorithm>

namespace ktv {

namespace {
std::string PercentOf(float v) { return SoundPanel::PercentText(static_cast<int>(v * 100.0f)); }
}  // namespace

SoundPanel::SoundPanel() : ValueStepper(&PercentOf, 0.5f, "100%") {}

void SoundPanel::Init(float soundValue) {
    // Only an exact 0 counts as unset; the bottom step's 0.0001 is kept and shows as 0%.
    float v = soundValue == 0 ? 0.5f : soundValue;
    Pct = static_cast<int>(v * 100.0f);
    Show(v, PercentText(Pct));
    OnSoundValueChange.Invoke(v);
}

void SoundPanel::AdjValue(bool plus) {
    Pct = std::clamp(Pct + (plus ? kStep : -kStep), 0, 100);
    // A step up from 50 gives 55, so the value is 0.55 * 0.9999 + 0.0001 = 0.550045.
    Show(std::clamp(static_cast<float>(Pct) / 100.0f * 0.9999f + 0.0001f, kMinValue, 1.0f), PercentText(Pct));
    OnSoundValueChange.Invoke(value);
}

void SoundPanel::AdjValueBySlider(float v) {
    Show(v);
    OnSoundValueChange.Invoke(v);
}

void SoundPanel::UpdateSoundValue(float v) { Show(v); }

}  // namespace ktv
