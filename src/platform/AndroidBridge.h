#pragma once
#include <memory>
#include <string>
#include <vector>

namespace ktv {

// The package installer of the Android platform. The Android port implements it over JNI
// (a content address from the app's file provider, ACTION_VIEW); the desktop has none.
class AndroidBridge {
public:
    virtual ~AndroidBridge() = default;
    // Hands a downloaded package to the system installer. False with *error set when the
    // platform refuses.
    virtual bool installApp(const std::string& apkPath, std::string* error) = 0;
};

class DesktopAndroidBridge : public AndroidBridge {
public:
    bool installApp(const std::string& apkPath, std::string* error) override;
};

}  // namespace ktv
