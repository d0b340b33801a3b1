#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/Task.h"
#include "remote/qr/CameraFeed.h"

namespace ktv {

// The platform's cameras: the user's authorization, the platform permission, the device list
// and opening a feed. The Qt camera and the image sequence implement it.
class CameraFeedSource {
public:
    static constexpr const char* kCameraPermission = "android.permission.CAMERA";

    virtual ~CameraFeedSource() = default;

    // Asks the user whether the application may use a camera; the answer may come frames later.
    virtual AsyncResult<bool> RequestUserAuthorization() = 0;
    virtual bool HasUserAuthorizedPermission(const std::string& permission) = 0;
    virtual void RequestUserPermission(const std::string& permission) = 0;

    // Names of the cameras the platform lists now (it may list none for a while after start).
    virtual std::vector<std::string> Devices() = 0;
    // Null when the device cannot be opened. The feed starts stopped.
    virtual std::shared_ptr<CameraFeed> Open(const std::string& device, int width, int height, int fps) = 0;
};

}  // namespace ktv
