#pragma once
#include <string>

#include "ui/kit/UiState.h"

namespace ktv {

// The key indicator: empty with its background hidden at 0, else the signed key.
class PitchShower {
public:
    void SetPitchText(float p);

    std::string pitchText;
    UiObject backImage{false};
};

}  // namespace ktv
