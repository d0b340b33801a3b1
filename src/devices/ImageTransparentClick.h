#pragma once

namespace ktv {

// Pictures whose transparent parts must not take clicks or taps: when the object becomes
// active with a picture, its alpha hit threshold is set, so pixels below it pass the click
// on; without a picture it says so in the log. The view applies the threshold.
class ImageTransparentClick {
public:
    static constexpr float kThreshold = 0.001f;
    void OnEnable(bool hasImage);
    float alphaHitTestMinimumThreshold = 0;
};

}  // namespace ktv
