#pragma once
#include <string>
#include <vector>

#include "platform/AndroidBridge.h"
#include "platform/PlatformHost.h"

namespace ktv {

// For tests: records the calls and never ends the process.
class RecordingPlatformHost : public PlatformHost {
public:
    DeviceInfo GetDeviceInfo() const override { return device; }
    bool IsAndroid() const override { return android; }
    DeviceInfo device{"Desktop", "Test Model", "test-box"};
    bool android = false;
    void SetKeepScreenOn(bool on) override { keepScreenOn = on; }
    void RequestQuit() override { ++quitRequests; }
    void KillProcess() override { ++kills; }
    void OpenURL(const std::string& url) override { openedUrls.push_back(url); }
    bool keepScreenOn = false;
    int quitRequests = 0;
    int kills = 0;
    std::vector<std::string> openedUrls;
};


// For tests: plays the Android side and records the packages handed over.
class RecordingAndroidBridge : public AndroidBridge {
public:
    explicit RecordingAndroidBridge(bool accept = true) : accept(accept) {}
    bool installApp(const std::string& apkPath, std::string* error) override {
        installed.push_back(apkPath);
        if (!accept && error) *error = "Package install refused: " + apkPath;
        return accept;
    }

    bool accept;
    std::vector<std::string> installed;  // every path handed over, accepted or not
};

}  // namespace ktv
