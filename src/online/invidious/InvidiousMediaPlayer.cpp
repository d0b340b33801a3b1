/*
 * Resolves a video id to a stream address and offers it through OnUrlPrepared. Preparation reads
 * the instance address, then the video's description, picks a format and fills the queue
 * m_PlayingVideoUrls; TrySetVideoPlayerUrl() takes the first usable candidate from it. The queue
 * outlives preparation: when the player reports a load or decode error before playback has
 * started, RetryNextCandidate() continues with what is left. An empty failure string means success
 * throughout the preparation steps.
 */
#include "online/invidious/InvidiousMediaPlayer.h"

#include "app/Frame.h"
#include "app/Log.h"
#include "online/invidious/InvidiousApi.h"
#include "online/invidious/InvidiousManager.h"
#include "online/web/WebRequest.h"

namespace ktv {

namespace {

// "scheme://authority" and what follows it (path, query, fragment).
void SplitOrigin(const std::string& url, std::string& origin, std::string& rest) {
    size_t scheme = url.find("://");
    size_t from = scheme == std::string::npos ? 0 : scheme + 3;
    size_t end = url.find_first_of("/?#", from);
    origin = url.substr(0, end);
    rest = end == std::string::npos ? std::string() : url.substr(end);
}

}  // namespace

InvidiousMediaPlayer::InvidiousMediaPlayer(Frame& frame, VideoPlayer& mediaPlayer)
    : MediaPlayer(mediaPlayer), m_frame(frame) {
    m_playerEvents = MediaPlayer.Events.Add(
        [this](VideoPlayer& player, VideoPlayer::EventType type, VideoPlayer::ErrorCode code) {
            MediaPlayerEventHandler(player, type, code);
        });
}

InvidiousMediaPlayer::~InvidiousMediaPlayer() {
    // Both tasks and the event handler use this object, so they are stopped and unsubscribed
    // before its members go.
    m_play.Stop();
    m_retry.Stop();
    MediaPlayer.Events.Remove(m_playerEvents);
}

void InvidiousMediaPlayer::PlayInvidiousPlayer(const std::string& _videoID) {
    VideoId = _videoID;
    // A new video ends whatever the last one was still doing.
    m_retry.Stop();
    m_play = m_frame.Start(PlayVideoAsync(CancellationToken::None()), "PlayInvidiousPlayer");
}

Task InvidiousMediaPlayer::PlayVideoAsync(CancellationToken token) {
    // This string lives in the coroutine's own frame, so the reference given to the awaited steps
    // stays valid across their waits.
    std::string failure;
    co_await PrepareVideoAsync(token, failure);
    if (!failure.empty()) {
        Fail(failure);
        co_return;
    }
    OnUrlPrepared.Invoke(ReadyToPlayUrl);
}

void InvidiousMediaPlayer::Fail(const std::string& failure) {
    if (links.errorOnPlay) links.errorOnPlay(failure);
    else Debug::LogError("Online video " + VideoId + " could not be resolved: " + failure);
}

Task InvidiousMediaPlayer::PrepareVideoAsync(CancellationToken token, std::string& failure) {
    // Errors and retries refer to this copy of the id. Resetting the started id marks the new
    // video as not yet playing, which lets OnVideoError() retry even when the same video is
    // requested again.
    m_PlayingVideoId = VideoId;
    m_StartedPlayingVideoId.reset();
    co_await PrepareVideoUrls(token, failure);
    if (!failure.empty()) co_return;
    bool accepted = false;
    co_await TrySetVideoPlayerUrl(accepted);
    if (!accepted) failure = "No stream of video " + m_PlayingVideoId + " could be used";
}

Task InvidiousMediaPlayer::PrepareVideoUrls(CancellationToken token, std::string& failure) {
    // Emptied before the first possible failure, so no candidate of the previous video remains for
    // a retry.
    m_PlayingVideoUrls.clear();
    if (!InvidiousInstance) {
        failure = "InvidiousInstance is not set";
        co_return;
    }
    WebOutcome<std::string> instance;
    co_await InvidiousApi::GetInstanceUrl(InvidiousInstance->extendInstanceUrl, token, instance);
    if (!instance.ok()) {
        failure = instance.error;
        co_return;
    }
    // Stored before the format is chosen, because GetCompatibleVideoFormat() puts it in front of a
    // live stream's path.
    m_instanceUrl = *instance.value;
    WebOutcome<VideoInfo> info;
    co_await InvidiousApi::GetVideoInfo(m_instanceUrl, VideoId, token, info);
    if (!info.ok()) {
        failure = info.error;
        co_return;
    }
    std::optional<StreamFormat> format = GetCompatibleVideoFormat(*info.value);
    if (!format) {
        failure = "No stream format in the description of " + info.value->ToString();
        co_return;
    }
    VideoUrl own{format->Url, false};
    VideoUrl proxied{GetProxiedUrl(format->Url, m_instanceUrl), true};
    // Queue order is the order of attempts. OnlyIfNeeded tries the stream's own address first and
    // keeps the proxied one as a fallback; the other two modes queue one address, so an early
    // playback error has nothing left to try.
    switch (ProxyVideo) {
        case ProxyVideoType::Never: m_PlayingVideoUrls.push_back(own); break;
        case ProxyVideoType::OnlyIfNeeded:
            m_PlayingVideoUrls.push_back(own);
            m_PlayingVideoUrls.push_back(proxied);
            break;
        case ProxyVideoType::Always: m_PlayingVideoUrls.push_back(proxied); break;
        default: failure = "Unknown ProxyVideoType: " + std::to_string(static_cast<int>(ProxyVideo)); break;
    }
}

// A live video uses its HLS path on the instance, whatever Itag says. Otherwise the wanted tag is
// looked up in FormatStreams, then in AdaptiveFormats; without a match the last of FormatStreams
// is taken. If FormatStreams is empty there is no such fallback, even when adaptive formats exist.
std::optional<StreamFormat> InvidiousMediaPlayer::GetCompatibleVideoFormat(const VideoInfo& videoInfo) const {
    if (videoInfo.LiveNow) return StreamFormat{m_instanceUrl + videoInfo.HlsUrl, {}};
    const std::string wanted = Itag.empty() ? std::string(kDefaultItag) : Itag;
    for (const StreamFormat& f : videoInfo.FormatStreams)
        if (f.Itag == wanted) return f;
    for (const StreamFormat& f : videoInfo.AdaptiveFormats)
        if (f.Itag == wanted) return f;
    if (videoInfo.FormatStreams.empty()) return std::nullopt;
    return videoInfo.FormatStreams.back();
}

std::string InvidiousMediaPlayer::GetProxiedUrl(const std::string& url, const std::string& invidiousUrl) {
    std::string origin, rest, instanceOrigin, instanceRest;
    SplitOrigin(url, origin, rest);
    SplitOrigin(invidiousUrl, instanceOrigin, instanceRest);
    return instanceOrigin + rest;
}

Task InvidiousMediaPlayer::TrySetVideoPlayerUrl(bool& accepted) {
    accepted = false;
    while (!m_PlayingVideoUrls.empty()) {
        VideoUrl candidate = m_PlayingVideoUrls.front();
        // Removed before it is checked, so each attempt uses up a candidate and repeated retries
        // come to an end.
        m_PlayingVideoUrls.pop_front();
        // The test request goes only to a stream's own address; a proxied candidate is accepted
        // without one.
        if (CheckForBlockedStreams && !candidate.IsProxied) {
            WebOutcome<int64_t> status;
            co_await WebRequest::HeadAsync(candidate.Url, CancellationToken::None(), status);
            // Only a refusal rejects: any other answer (or none) is left to the player.
            if (status.value && *status.value == 403) continue;
        }
        if (MediaPlayer.MediaPath() != candidate.Url) ReadyToPlayUrl = candidate.Url;
        accepted = true;
        co_return;
    }
}

void InvidiousMediaPlayer::MediaPlayerEventHandler(VideoPlayer&, VideoPlayer::EventType eventType,
                                                   VideoPlayer::ErrorCode code) {
    if (eventType == VideoPlayer::EventType::Started) {
        OnVideoStarted();
    } else if (eventType == VideoPlayer::EventType::Error &&
               (code == VideoPlayer::ErrorCode::LoadFailed || code == VideoPlayer::ErrorCode::DecodeFailed)) {
        OnVideoError(VideoPlayer::ErrorText(code));
    }
}

void InvidiousMediaPlayer::OnVideoStarted() { m_StartedPlayingVideoId = m_PlayingVideoId; }

void InvidiousMediaPlayer::OnVideoError(const std::string& message) {
    // Once this video has started, a later error does not move on to another candidate. Before
    // that, the started id is empty or differs, and the retry runs.
    if (m_StartedPlayingVideoId && *m_StartedPlayingVideoId == m_PlayingVideoId) return;
    m_retry = m_frame.Start(RetryNextCandidate(message), "InvidiousRetry");
}

// Takes the message by value because it is logged after a wait. With OnlyIfNeeded, an error on the
// own address leads here to the proxied one; a further error finds the queue empty and is logged.
Task InvidiousMediaPlayer::RetryNextCandidate(std::string message) {
    bool accepted = false;
    co_await TrySetVideoPlayerUrl(accepted);
    if (accepted) OnUrlPrepared.Invoke(ReadyToPlayUrl);
    else Debug::LogError("Error playing video " + m_PlayingVideoId + ": " + message);
}

}  // namespace ktv
