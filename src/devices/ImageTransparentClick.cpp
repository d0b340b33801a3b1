/*
 * Sets the hit threshold when there is a picture; without one the field keeps its earlier value.
 */
#include "devices/ImageTransparentClick.h"

#include "app/Log.h"

namespace ktv {

void ImageTransparentClick::OnEnable(bool hasImage) {
    if (!hasImage) {
        Debug::Log("Don't have Image component");
        return;
    }
    alphaHitTestMinimumThreshold = kThreshold;
}

}  // namespace ktv
