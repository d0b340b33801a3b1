#pragma once

#include "remote/qr/QRImage.h"

namespace ktv {

// One open camera: the live feed the scanner previews and decodes.
class CameraFeed {
public:
    virtual ~CameraFeed() = default;

    virtual void Play() = 0;
    virtual void Pause() = 0;
    virtual void Stop() = 0;
    virtual bool IsPlaying() const = 0;

    // The feed's frame size, as the camera delivers it (not necessarily the size asked for).
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual bool VideoVerticallyMirrored() const = 0;
    virtual int VideoRotationAngle() const = 0;  // degrees, clockwise

    // Copies the current frame into data as RGBA, resizing data to the frame when the sizes
    // differ. False, data unchanged, when no frame is available.
    virtual bool GetPixels32(QRImage& data) = 0;
};

}  // namespace ktv
