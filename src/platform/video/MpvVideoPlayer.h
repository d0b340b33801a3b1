#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/Frame.h"
#include "platform/video/AudioFilterChain.h"
#include "platform/video/AudioMixer.h"
#include "platform/video/MpvHandle.h"
#include "platform/video/VideoPlayer.h"

namespace ktv {

// The video player and its audio mixer on one libmpv handle.
//
// mpv runs on its own threads; its wakeup callback only marks that events are waiting, and
// the frame's poller drains them on the main thread, where every event is delivered. The
// player never calls libmpv from a callback. It must not outlive the frame it was given.
//
// The player reaches no network beyond the address it is given: no config files, no scripts
// (so no youtube-dl), no automatic subtitle, audio or cover files.
class MpvVideoPlayer final : public VideoPlayer, public AudioMixer {
public:
    struct Options {
        std::string vo = "null";  // "null" headless; "libmpv" for a view using the render API
        std::string ao;           // empty: the system's device; "null"; "pcm" to a file
        std::string pcmFile;      // with ao "pcm": the WAV file written
        // Decode as fast as possible instead of in real time (tests, captures to a file).
        bool untimed = false;
        // Resample: measured at 1 to 2 % of one core for a stereo song where the cheapest
        // rubberband setting (the options below) takes 16 % or more (bench/bench_pitch).
        PitchEngine pitchEngine = PitchEngine::Resample;
        std::string rubberbandOptions = "engine=faster:pitch=speed";
        double playLength = 0;       // > 0: playback ends (finished) after that many seconds
        double networkTimeout = 20;  // seconds without data before a stream fails
        bool logWarnings = false;    // also pass mpv's warnings to the log, not only errors
        // With vo "libmpv": a file loaded before the view's render context exists plays
        // without a picture, so loads wait until ReleaseLoads() (the view's renderer is ready).
        bool holdLoadsForRenderer = false;
    };

    explicit MpvVideoPlayer(Frame& frame);
    MpvVideoPlayer(Frame& frame, Options options);
    ~MpvVideoPlayer() override;
    MpvVideoPlayer(const MpvVideoPlayer&) = delete;
    MpvVideoPlayer& operator=(const MpvVideoPlayer&) = delete;

    // Starts libmpv, opening the library in the first player of the process; OpenMedia and
    // SharedHandle start it when it has not been, so a player that never plays costs nothing.
    // False, logged, when libmpv cannot be opened or refuses to start; it is not tried again.
    bool Create();
    bool IsValid() const { return m_handle != nullptr; }  // libmpv has started

    // VideoPlayer
    bool OpenMedia(const std::string& address) override;
    void CloseMedia() override;
    void Play() override;
    void Pause() override;
    void Stop() override;
    bool SeekFast(double seconds) override;
    bool SeekToLiveTime() override;
    TimeRange GetSeekableTimeRange() const override;
    double GetCurrentTime() const override;
    bool IsLive() const override;
    bool IsSeekable() const override;
    int GetAudioTrackCount() const override;
    int GetActiveAudioTrack() const override;
    bool SetActiveAudioTrack(int index) override;
    bool SetAudioOutput(AudioOutputMode mode, int channelMask) override;
    AudioOutputMode GetAudioOutputMode() const override { return m_chain.mode; }
    int GetChannelMask() const override { return m_chain.channelMask; }
    const std::string& MediaPath() const override { return m_address; }
    bool HasMedia() const override { return m_open && !m_failed; }
    bool IsPlaying() const override;
    bool IsPaused() const override;
    bool IsFinished() const override { return m_open && m_eof; }

    // AudioMixer
    bool SetFloat(std::string_view name, float value) override;
    bool GetFloat(std::string_view name, float& value) const override;

    // The view can draw now: a load held by holdLoadsForRenderer goes ahead (main thread).
    void ReleaseLoads();
    bool LoadsHeld() const { return m_holdLoads; }

    // Drains mpv's events now (the frame does this every frame).
    void Poll();
    // Blocks until mpv has events waiting or the timeout passes, for a headless loop that
    // has nothing to do until the player moves. True when events are waiting.
    bool WaitForWakeup(double timeoutSeconds);

    // The last error as mpv put it (e.g. "loading failed"), for logs beside ErrorText.
    const std::string& LastErrorDetail() const { return m_errorDetail; }
    // The audio filters as applied to mpv (for diagnostics and the tool).
    const std::string& FilterChain() const { return m_appliedChain; }
    // The handle for a view that draws this player (see MpvHandle for the teardown order);
    // null when libmpv cannot start.
    std::shared_ptr<MpvHandle> SharedHandle() {
        Create();
        return m_shared;
    }

private:
    void HandleEvent(const mpv_event& event);
    void ReadTrackList();
    bool Load(const std::string& address);
    // Writes the filters to mpv when they differ from what it has.
    bool ApplyChain();
    bool Command(std::initializer_list<const char*> args, bool logFailure = true);
    // A level or key change while sound is coming out goes through the filter's command, so
    // nothing is re-decoded; otherwise the chain is rebuilt, which is exact from the first
    // sample on.
    bool AudioFlowing() const;
    void ResetMediaState();
    void Resume();  // unpauses, after re-decoding with changed settings if needed
    static void OnWakeup(void* self);

    Frame& m_frame;
    Options m_options;
    const MpvApi* m_mpv = nullptr;
    std::shared_ptr<MpvHandle> m_shared;
    mpv_handle* m_handle = nullptr;
    bool m_createFailed = false;
    Frame::CallbackId m_poller = 0;

    std::atomic<bool> m_wakeup{false};
    std::mutex m_wakeMutex;
    std::condition_variable m_wakeCv;

    AudioFilterChain m_chain;
    std::string m_appliedChain;

    std::string m_address;
    int64_t m_entryId = -1;  // mpv's playlist entry of the open media; older entries' events are ignored
    bool m_entryStarted = false;
    bool m_open = false;
    bool m_holdLoads = false;
    bool m_loadPending = false;  // opened while loads were held
    bool m_loaded = false;
    bool m_restarted = false;
    bool m_playRequested = false;
    bool m_startedFired = false;
    bool m_eof = false;
    bool m_failed = false;
    bool m_refreshPending = false;  // filters or track changed while paused: re-decode at Play
    bool m_resumeAfterSeek = false;  // that re-decode is under way; unpause at its restart
    bool m_seekable = false;
    bool m_hasDuration = false;
    double m_duration = 0;
    double m_timePos = 0;
    std::vector<int64_t> m_audioTrackIds;  // mpv's per-type ids, in track-list order
    int m_activeTrack = -1;
    std::string m_errorDetail;
};

}  // namespace ktv
