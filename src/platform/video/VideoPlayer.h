#pragma once
#include <string>

#include "app/Event.h"

namespace ktv {

// What the output stage does with the source's audio channels before the speakers.
//   OneChannelToAll: the selected source channel is heard on every speaker (a song whose
//                    guide vocal and accompaniment sit on the left and right channels).
//                    Mask 3 mixes both channels at half level.
//   ChannelsAsIs:    every selected channel stays on its own speaker, unselected ones are
//                    silent; mask 3 is the untouched stereo source.
// The channel mask selects source channels by bit: 1 = channel 0, 2 = channel 1, 3 = both.
enum class AudioOutputMode { OneChannelToAll, ChannelsAsIs };

// A video player as the singing screen uses it. All calls and all events happen on the main
// thread; events are delivered while the frame polls the player.
class VideoPlayer {
public:
    enum class EventType {
        ReadyToPlay,      // the media is loaded: tracks and timeline are known
        Started,          // playback has started (once per opened media, after Play)
        FinishedPlaying,  // the end of the media was reached
        Error,            // the media failed; the code says how
    };

    enum class ErrorCode {
        None = 0,
        LoadFailed = 100,    // the address could not be opened (missing file, refused, 404)
        DecodeFailed = 200,  // the data is not media this player can decode
        OutputFailed = 300,  // the audio or video output could not be started
        Unknown = 900,
    };

    struct TimeRange {
        double start = 0;
        double duration = 0;
    };

    virtual ~VideoPlayer() = default;

    // Opens an absolute path or URL without starting playback. False when the address is
    // refused at once (empty, no player); load failures arrive later as an Error event.
    virtual bool OpenMedia(const std::string& address) = 0;
    // Unloads the media; no event follows for it.
    virtual void CloseMedia() = 0;
    virtual void Play() = 0;
    virtual void Pause() = 0;
    // Ends playback but keeps the media open at its position (CloseMedia unloads it).
    virtual void Stop() = 0;

    // Seeks to the nearest key frame at or before the time: quick, not sample exact.
    virtual bool SeekFast(double seconds) = 0;
    // Live media only: jumps to the newest part of the stream. False for other media.
    virtual bool SeekToLiveTime() = 0;

    virtual TimeRange GetSeekableTimeRange() const = 0;
    virtual double GetCurrentTime() const = 0;
    virtual bool IsLive() const = 0;
    virtual bool IsSeekable() const = 0;

    virtual int GetAudioTrackCount() const = 0;
    virtual int GetActiveAudioTrack() const = 0;  // 0-based; -1 when none is active
    // Makes the track at this position (0-based) the active one. A position the media does
    // not have is refused with a log line: selecting it would silence the audio.
    virtual bool SetActiveAudioTrack(int index) = 0;

    // False (and a log line) for a mask that selects no channel or a channel beyond 1.
    virtual bool SetAudioOutput(AudioOutputMode mode, int channelMask) = 0;
    virtual AudioOutputMode GetAudioOutputMode() const = 0;
    virtual int GetChannelMask() const = 0;

    virtual const std::string& MediaPath() const = 0;  // the address last opened, until closed
    virtual bool HasMedia() const = 0;                 // opened, not closed, not failed
    virtual bool IsPlaying() const = 0;
    virtual bool IsPaused() const = 0;
    virtual bool IsFinished() const = 0;

    // The player's text for a code (these go into error reports unchanged).
    static const char* ErrorText(ErrorCode code);
    static const char* EventName(EventType type);

    // A listener may open, close, seek or play; it must not destroy the player.
    Event<VideoPlayer&, EventType, ErrorCode> Events;
};

}  // namespace ktv
