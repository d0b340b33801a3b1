#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "WavClip.h"
#include "app/Frame.h"
#include "platform/video/MpvVideoPlayer.h"
#include "support/TestServices.h"

namespace ktv::test {

// One headless player writing its sound to a WAV file as fast as it decodes, driven by a
// frame the test steps. Between frames it blocks on the player's own wakeup, never on a timer.
struct PlayerRun {
    using EventType = VideoPlayer::EventType;
    using ErrorCode = VideoPlayer::ErrorCode;

    TempDir dir;
    Frame frame;
    std::string pcm = (dir.path() / "out.wav").string();
    std::unique_ptr<MpvVideoPlayer> player;
    std::vector<std::pair<EventType, ErrorCode>> events;

    explicit PlayerRun(MpvVideoPlayer::Options options = {}) {
        if (options.ao.empty()) {
            options.ao = "pcm";
            options.pcmFile = pcm;
            options.untimed = true;
        }
        player = std::make_unique<MpvVideoPlayer>(frame, options);
        player->Events.Add([this](VideoPlayer&, EventType t, ErrorCode c) { events.emplace_back(t, c); });
    }

    MpvVideoPlayer& p() { return *player; }

    int Count(EventType t) const {
        int n = 0;
        for (auto& e : events) n += e.first == t;
        return n;
    }
    bool Has(EventType t) const { return Count(t) > 0; }
    ErrorCode LastError() const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->first == EventType::Error) return it->second;
        return ErrorCode::None;
    }

    // Frames until done() holds; false when the player went quiet for longer than the limit
    // (a hang guard for a broken build, far above what any case needs).
    bool PumpUntil(const std::function<bool()>& done, double limitSeconds = 30) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            player->WaitForWakeup(0.25);
            frame.Update(0.01);
        }
        return true;
    }

    // Opens and waits for the media to load or fail.
    bool Open(const std::string& address) {
        if (!player->OpenMedia(address)) return false;
        return PumpUntil([this] { return Has(EventType::ReadyToPlay) || Has(EventType::Error); });
    }
    bool PlayToEnd() {
        player->Play();
        return PumpUntil([this] { return Has(EventType::FinishedPlaying) || Has(EventType::Error); });
    }
    // Ends the player (the capture is complete only then) and reads what it wrote.
    WavClip Capture() {
        player.reset();
        WavClip clip;
        std::string error;
        EXPECT_TRUE(WavClip::Read(pcm, clip, &error)) << error;
        return clip;
    }
};

}  // namespace ktv::test
