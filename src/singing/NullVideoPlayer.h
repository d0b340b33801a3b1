#pragma once
#include <string>

#include "platform/video/AudioMixer.h"
#include "platform/video/VideoPlayer.h"

namespace ktv {

// The player of a run that has none (tools and tests that never play a song): opening is
// refused with a log line, nothing else happens, and the mixer has no parameters to read.
class NullVideoPlayer final : public VideoPlayer, public AudioMixer {
public:
    bool OpenMedia(const std::string& address) override;
    void CloseMedia() override {}
    void Play() override {}
    void Pause() override {}
    void Stop() override {}
    bool SeekFast(double) override { return false; }
    bool SeekToLiveTime() override { return false; }
    TimeRange GetSeekableTimeRange() const override { return {}; }
    double GetCurrentTime() const override { return 0; }
    bool IsLive() const override { return false; }
    bool IsSeekable() const override { return false; }
    int GetAudioTrackCount() const override { return 0; }
    int GetActiveAudioTrack() const override { return -1; }
    bool SetActiveAudioTrack(int) override { return false; }
    bool SetAudioOutput(AudioOutputMode, int) override { return false; }
    AudioOutputMode GetAudioOutputMode() const override { return AudioOutputMode::ChannelsAsIs; }
    int GetChannelMask() const override { return 3; }
    const std::string& MediaPath() const override { return m_none; }
    bool HasMedia() const override { return false; }
    bool IsPlaying() const override { return false; }
    bool IsPaused() const override { return false; }
    bool IsFinished() const override { return false; }

    bool SetFloat(std::string_view, float) override { return false; }
    bool GetFloat(std::string_view, float&) const override { return false; }

private:
    std::string m_none;
};

}  // namespace ktv
