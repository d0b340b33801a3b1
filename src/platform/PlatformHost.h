#pragma once
#include <functional>
#include <string>

namespace ktv {

// What the application asks of the operating system's application frame.
class PlatformHost {
public:
    virtual ~PlatformHost() = default;
    virtual void SetKeepScreenOn(bool on) = 0;
    // Ask the platform to close the application; the caller then ends the process.
    virtual void RequestQuit() = 0;
    virtual void KillProcess() = 0;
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

// For tests and tools: records the calls and never ends the process.
class RecordingPlatformHost : public PlatformHost {
public:
    void SetKeepScreenOn(bool on) override { keepScreenOn = on; }
    void RequestQuit() override { ++quitRequests; }
    void KillProcess() override { ++kills; }
    bool keepScreenOn = false;
    int quitRequests = 0;
    int kills = 0;
};

}  // namespace ktv
