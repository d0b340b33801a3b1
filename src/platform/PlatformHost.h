#pragma once
#include <functional>
#include <string>
#include <vector>

namespace ktv {

// What the application asks of the operating system's application frame.
class PlatformHost {
public:
    virtual ~PlatformHost() = default;
    virtual void SetKeepScreenOn(bool on) = 0;
    // Ask the platform to close the application; the caller then ends the process.
    virtual void RequestQuit() = 0;
    virtual void KillProcess() = 0;

    // What error reports name the device by: the platform's device-type name, the model and
    // the device's own name.
    struct DeviceInfo {
        std::string type;
        std::string model;
        std::string name;
    };
    virtual DeviceInfo GetDeviceInfo() const;
    virtual bool IsAndroid() const { return false; }
    // Opens an address in the system browser. Desktop: logged only, nothing is launched.
    virtual void OpenURL(const std::string& url);
};

// Desktop: quitting calls the hook (the Qt layer closes its window) or ends the process.
class DesktopPlatformHost : public PlatformHost {
public:
    std::function<void()> onQuit;  // optional
    void SetKeepScreenOn(bool on) override { keepScreenOn = on; }
    void RequestQuit() override;
    void KillProcess() override;
    bool keepScreenOn = false;
};

}  // namespace ktv
