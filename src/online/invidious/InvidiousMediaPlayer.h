#pragma once
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "app/Task.h"
#include "online/invidious/InvidiousApiRecords.h"
#include "online/web/WebRequestExtensions.h"
#include "platform/video/VideoPlayer.h"
#include "singing/InvidiousPlayerLink.h"

namespace ktv {

class Frame;
class InvidiousManager;

// The calls InvidiousMediaPlayer makes upward, wired by the composition root; an unset one does nothing.
struct InvidiousMediaPlayerLink {
    // Playback's error handler (the controller's ErrorOnPlay); unset: the error log only.
    std::function<void(const std::string& exception)> errorOnPlay;
};

// Resolves an online video to one stream address for the singing screen's video player:
// reads the instance and the video's description, picks a stream, queues its own and/or
// proxied address, skips own addresses that answer 403, and announces the first accepted one
// through OnUrlPrepared. A load or decode failure before the video has started announces the
// next candidate. One video at a time; main thread only.
class InvidiousMediaPlayer : public InvidiousPlayerLink {
public:
    enum class ProxyVideoType { Never = 0, OnlyIfNeeded = 1, Always = 2 };
    struct VideoUrl {
        std::string Url;
        bool IsProxied = false;
    };

    static constexpr const char* kDefaultItag = "22";

    // Listens to the player's events for as long as it lives; the player must outlive it.
    InvidiousMediaPlayer(Frame& frame, VideoPlayer& mediaPlayer);
    ~InvidiousMediaPlayer() override;
    InvidiousMediaPlayer(const InvidiousMediaPlayer&) = delete;
    InvidiousMediaPlayer& operator=(const InvidiousMediaPlayer&) = delete;

    // The search screen's controller, whose extendInstanceUrl names the instance.
    InvidiousManager* InvidiousInstance = nullptr;
    std::string VideoId;
    ProxyVideoType ProxyVideo = ProxyVideoType::OnlyIfNeeded;
    std::string Itag;  // empty: "22"
    bool CheckForBlockedStreams = true;
    VideoPlayer& MediaPlayer;
    std::string ReadyToPlayUrl;

    InvidiousMediaPlayerLink links;

    void PlayInvidiousPlayer(const std::string& _videoID) override;
    Task PlayVideoAsync(CancellationToken token);
    // Fills failure (empty on success).
    Task PrepareVideoAsync(CancellationToken token, std::string& failure);
    Task PrepareVideoUrls(CancellationToken token, std::string& failure);
    Task TrySetVideoPlayerUrl(bool& accepted);

    // The live playlist, else the wanted format in the regular streams, then in the adaptive
    // ones, else the last regular stream; none when there is no regular stream to fall back on.
    std::optional<StreamFormat> GetCompatibleVideoFormat(const VideoInfo& videoInfo) const;
    // url with the scheme, host and port of invidiousUrl; path and query unchanged.
    static std::string GetProxiedUrl(const std::string& url, const std::string& invidiousUrl);

    void MediaPlayerEventHandler(VideoPlayer& player, VideoPlayer::EventType eventType, VideoPlayer::ErrorCode code);
    void OnVideoError(const std::string& message);
    void OnVideoStarted();

    const std::deque<VideoUrl>& PlayingVideoUrls() const { return m_PlayingVideoUrls; }
    const std::string& PlayingVideoId() const { return m_PlayingVideoId; }
    const std::string& InstanceUrl() const { return m_instanceUrl; }
    bool Resolving() const { return m_play.Running() || m_retry.Running(); }

private:
    Task RetryNextCandidate(std::string message);
    void Fail(const std::string& failure);

    Frame& m_frame;
    std::deque<VideoUrl> m_PlayingVideoUrls;
    std::string m_PlayingVideoId;
    std::optional<std::string> m_StartedPlayingVideoId;
    std::string m_instanceUrl;
    Event<VideoPlayer&, VideoPlayer::EventType, VideoPlayer::ErrorCode>::Id m_playerEvents = 0;
    TaskHandle m_play;
    TaskHandle m_retry;
};

}  // namespace ktv
