/*
 * Builds a complete set of services for tests, with files in a temporary directory and fakes in
 * place of the video player, mixer and relay port. The constructor fills in the options, creates
 * the services, cuts off web access and then starts them unless told not to. Tests act through the
 * short accessors, let time pass with Frames and read the results from the shared fakes.
 */
#pragma once
#include <memory>
#include <string>

#include "FakeAudioMixer.h"
#include "FakeSerialPort.h"
#include "FakeVideoPlayer.h"
#include "services/Services.h"
#include "catalogue/SongData.h"
#include "platform/FileKeyStore.h"
#include "support/RecordingPlatform.h"
#include "platform/UiModeService.h"
#include "queue/PlayerDataManager.h"
#include "singing/GameManager.h"
#include "singing/NoticeManager.h"
#include "singing/SingPanelManager.h"
#include "support/TestServices.h"

namespace ktv::test {

// A run of the core with a fake video player and mixer behind the singing screen, and
// optionally a relay port.
struct SingingRun {
    // Turning start off lets a test install its own parts first; it must then call Start itself.
    struct Config {
        bool relay = false;
        bool start = true;
    };

    // Declared before services, so it is destroyed after them and the directory outlasts whatever
    // uses it.
    TempDir dir;
    std::shared_ptr<RecordingPlatformHost> host = std::make_shared<RecordingPlatformHost>();
    std::shared_ptr<FakeVideoPlayer> player = std::make_shared<FakeVideoPlayer>();
    std::shared_ptr<FakeAudioMixer> mixer = std::make_shared<FakeAudioMixer>();
    std::shared_ptr<FakeSerialPort> serial;
    std::unique_ptr<Services> services;

    SingingRun() : SingingRun(Config{}) {}
    explicit SingingRun(Config config) {
        Services::Options o;
        o.settings.role = "tv";
        o.settings.cdnHost = "cdn.test";
        o.settings.serviceHost = "video.test";
        o.paths = Paths::UnderRoot(dir.str());
        o.keyStore = std::make_shared<FileKeyStore>(o.paths.keyStorePath);
        o.platformHost = host;
        o.uiMode = std::make_shared<DesktopUiModeService>("tv");
        if (config.relay) {
            // Without the relay option serial stays null, so tests must check it before reading
            // frames.
            serial = std::make_shared<FakeSerialPort>();
            o.serialPort = serial;
        }
        // Hands over the same player and mixer that the tests hold. It captures this, so the run
        // must not be moved while the services may call it.
        o.makeMediaOutput = [this](Frame&) { return Services::Options::MediaOutput{player, mixer}; };
        services = std::make_unique<Services>(std::move(o));
        // No web requests from these tests: a test that needs the web API hands in a fake.
        services->gameManager->webApi = nullptr;
        services->noticeManager->webApi = nullptr;
        // Comes last, so the web pointers are already null when the services start.
        if (config.start) services->Start();
    }

    Services& s() { return *services; }
    GameManager& gm() { return *services->gameManager; }
    SingPanelManager& panel() { return *services->singPanelManager; }
    PlayerDataManager& pdm() { return *services->playerDataManager; }
    NoticeManager& notice() { return *services->noticeManager; }
    Frame& frame() { return services->frame; }

    // Frames of dt with no key, totalling `seconds`.
    void Frames(double seconds, double dt = 0.1) {
        // The small tolerance absorbs rounding: ten additions of 0.1 come to just under 1, which
        // would otherwise cause an eleventh frame.
        for (double t = 0; t + 1e-9 < seconds; t += dt) services->frame.Update(dt);
    }
    size_t Toasts() const { return services->toast.ShownCount(); }
    const std::string& ToastText() const { return services->toast.Text(); }

    static SongRef Song(const std::string& id, const std::string& title = "T", const std::string& singer = "S") {
        auto song = std::make_shared<SongData>();
        song->id = id;
        song->title = title;
        song->singer = singer;
        song->description = "";
        song->video_file = id + ".mp4";
        return song;
    }
    static SongRef OnlineSong(const std::string& id, const std::string& title = "T", bool live = false) {
        auto song = Song(id, title, "Channel");
        song->isYoutube = true;
        song->liveNow = live;
        // An online song has no file of its own; its address has to come from the resolver.
        song->video_file = "";
        return song;
    }
    // The host must match the cdnHost set in the constructor.
    static std::string Address(const SongData& song) { return "http://cdn.test/video/" + song.video_file.str(); }
};

}  // namespace ktv::test
