/*
 * Writes the key with its sign, adding just the plus since ValueText brings the minus: "+3",
 * "-2.5".
 */
#include "singing/PitchShower.h"

#include "singing/PitchPanel.h"

namespace ktv {

void PitchShower::SetPitchText(float p) {
    if (p == 0) {
        pitchText.clear();
        backImage.SetActive(false);
        return;
    }
    pitchText = (p > 0 ? "+" : "") + PitchPanel::ValueText(p);
    backImage.SetActive(true);
}

}  // namespace ktv
