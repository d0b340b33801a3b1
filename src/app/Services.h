#pragma once
#include <memory>

#include "app/Frame.h"
#include "app/Log.h"
#include "app/Paths.h"
#include "app/Settings.h"
#include "app/Toast.h"

namespace ktv {

class SongDataManager;
class PlayerDataManager;
class GameManager;
class DetectAndroidTV;
class KeyStore;
class PlatformHost;
class UiModeService;

// Owns every controller of one run and backs their global instances. The app, each tool
// run and each test build their own; only one exists at a time.
class Services {
public:
    struct Options {
        Settings settings;
        Paths paths;
        bool echoLog = false;
        // Platform layers; null means the Linux desktop implementation.
        std::shared_ptr<KeyStore> keyStore;
        std::shared_ptr<PlatformHost> platformHost;
        std::shared_ptr<UiModeService> uiMode;
    };

    explicit Services(Options options);
    ~Services();
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    static Services& Current();         // aborts when none exists: a programming error
    static Services* CurrentOrNull();

    // The scene's start: every controller's set-up step, then every start step.
    void Start();
    // Platform application events.
    void OnApplicationPause(bool paused);
    void OnApplicationQuit();

    Logger log;
    Settings settings;
    Paths paths;
    Frame frame;
    ToastModel toast;

    std::shared_ptr<KeyStore> keyStore;
    std::shared_ptr<PlatformHost> platformHost;
    std::shared_ptr<UiModeService> uiMode;

    std::unique_ptr<SongDataManager> songDataManager;
    std::unique_ptr<PlayerDataManager> playerDataManager;
    std::unique_ptr<GameManager> gameManager;
    std::unique_ptr<DetectAndroidTV> detectAndroidTV;

private:
    bool m_started = false;
};

}  // namespace ktv
