/*
 * Simulates a video player without decoding or a clock. Commands change a few flags and are
 * logged, queries return those flags, and time moves only when a test sets it or a seek is made.
 * Player events reach listeners only through Fire.
 */
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "platform/video/VideoPlayer.h"

namespace ktv::test {

// A video player that records what it is asked and fires events when the test says so.
class FakeVideoPlayer : public VideoPlayer {
public:
    bool OpenMedia(const std::string& address) override {
        // Even an empty address is logged and becomes the path, but it leaves the player closed
        // and returns false. Range, time and tracks carry over from the previous medium.
        opened.push_back(address);
        path = address;
        open = !address.empty();
        playing = paused = finished = false;
        return open;
    }
    void CloseMedia() override {
        ++closes;
        open = playing = paused = false;
        path.clear();
    }
    void Play() override {
        // The call is counted even with no medium open, but playing then stays false. A test can
        // thus tell a request from its effect.
        ++plays;
        if (open) {
            playing = true;
            paused = false;
        }
    }
    void Pause() override {
        ++pauses;
        paused = true;
        playing = false;
    }
    void Stop() override {
        ++stops;
        playing = false;
    }
    bool SeekFast(double seconds) override {
        // The target is stored as given, without limiting it to the range, so tests see exactly
        // what the caller computed. A closed player also logs it and moves, but returns false.
        seeks.push_back(seconds);
        current = seconds;
        return open;
    }
    bool SeekToLiveTime() override {
        ++liveSeeks;
        return live;
    }
    TimeRange GetSeekableTimeRange() const override { return range; }
    double GetCurrentTime() const override { return current; }
    bool IsLive() const override { return live; }
    bool IsSeekable() const override { return !live; }
    int GetAudioTrackCount() const override { return trackCount; }
    int GetActiveAudioTrack() const override { return activeTrack; }
    bool SetActiveAudioTrack(int index) override {
        // A rejected index is not logged, so trackSelections holds successful changes only. With
        // the default single track, only index 0 passes.
        if (index < 0 || index >= trackCount) return false;
        activeTrack = index;
        trackSelections.push_back(index);
        return true;
    }
    bool SetAudioOutput(AudioOutputMode m, int channelMask) override {
        outputs.emplace_back(m, channelMask);
        mode = m;
        mask = channelMask;
        return true;
    }
    AudioOutputMode GetAudioOutputMode() const override { return mode; }
    int GetChannelMask() const override { return mask; }
    const std::string& MediaPath() const override { return path; }
    bool HasMedia() const override { return open; }
    bool IsPlaying() const override { return playing; }
    bool IsPaused() const override { return paused; }
    bool IsFinished() const override { return finished; }

    void Fire(EventType type, ErrorCode code = ErrorCode::None) {
        // Set before the listeners run, so a handler that asks IsFinished already gets true. The
        // playing flag is not touched.
        if (type == EventType::FinishedPlaying) finished = true;
        Events.Invoke(*this, type, code);
    }
    // Forgets the logs and counters but keeps the player's state, so a test can set up playback
    // first and then count only what follows.
    void ClearRecords() {
        opened.clear();
        seeks.clear();
        outputs.clear();
        trackSelections.clear();
        plays = pauses = stops = closes = liveSeeks = 0;
    }

    std::vector<std::string> opened;
    std::vector<double> seeks;
    std::vector<std::pair<AudioOutputMode, int>> outputs;
    std::vector<int> trackSelections;
    int plays = 0, pauses = 0, stops = 0, closes = 0, liveSeeks = 0;

    std::string path;
    bool open = false, playing = false, paused = false, finished = false;
    bool live = false;
    TimeRange range{0, 200};
    double current = 0;
    int trackCount = 1;
    int activeTrack = 0;
    AudioOutputMode mode = AudioOutputMode::ChannelsAsIs;
    int mask = 3;
};

}  // namespace ktv::test
