/*
 * Plays one medium through libmpv and turns mpv's event queue into the player's own events. The
 * instance starts on the first open; mpv's threads only raise a wakeup flag, and the frame's
 * poller drains the queue and updates the cached state that the getters read. Loading, playing and
 * seeking are asynchronous: a request sets flags, and later events complete it. Pause state
 * follows the caller's play request, and filter changes go through one chain that is rebuilt and
 * compared with the one last applied.
 */
#include "platform/video/MpvVideoPlayer.h"

#include <mpv/client.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string_view>

#include "app/Log.h"

namespace ktv {

namespace {

// reply_userdata of the observed properties.
enum Observed : uint64_t { kTimePos = 1, kDuration, kSeekable, kEofReached, kTrackList };

// Folds mpv's codes into the few kinds that callers tell apart; a code without a case of its own
// becomes Unknown, while its text is kept in m_errorDetail.
VideoPlayer::ErrorCode MapError(int mpvError) {
    switch (mpvError) {
        case MPV_ERROR_LOADING_FAILED: return VideoPlayer::ErrorCode::LoadFailed;
        case MPV_ERROR_UNKNOWN_FORMAT:
        case MPV_ERROR_NOTHING_TO_PLAY: return VideoPlayer::ErrorCode::DecodeFailed;
        case MPV_ERROR_AO_INIT_FAILED:
        case MPV_ERROR_VO_INIT_FAILED: return VideoPlayer::ErrorCode::OutputFailed;
        default: return VideoPlayer::ErrorCode::Unknown;
    }
}

// The pointer returned points into the map, so it is valid only until that node's contents are
// freed. Null means the node is not a map or lacks the key.
const mpv_node* MapValue(const mpv_node& map, const char* key) {
    if (map.format != MPV_FORMAT_NODE_MAP || !map.u.list) return nullptr;
    for (int i = 0; i < map.u.list->num; ++i)
        if (std::strcmp(map.u.list->keys[i], key) == 0) return &map.u.list->values[i];
    return nullptr;
}

std::string Trimmed(std::string_view s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

MpvVideoPlayer::MpvVideoPlayer(Frame& frame) : MpvVideoPlayer(frame, Options{}) {}

// Only the settings are stored here; libmpv itself starts in Create(), so a player that never
// opens anything costs little.
MpvVideoPlayer::MpvVideoPlayer(Frame& frame, Options options) : m_frame(frame), m_options(std::move(options)) {
    m_chain.engine = m_options.pitchEngine;
    m_chain.rubberbandOptions = m_options.rubberbandOptions;
    m_holdLoads = m_options.holdLoadsForRenderer;
}

MpvVideoPlayer::~MpvVideoPlayer() {
    // The poller captures this, so it goes first, before the state that Poll() reads is taken
    // down.
    if (m_poller) m_frame.Remove(m_poller);
    if (!m_handle) return;
    // A view may keep the handle alive: leave it quiet and with nothing pointing back here.
    m_mpv->mpv_set_wakeup_callback(m_handle, nullptr, nullptr);
    for (uint64_t id : {kTimePos, kDuration, kSeekable, kEofReached, kTrackList})
        m_mpv->mpv_unobserve_property(m_handle, id);
    Command({"stop"}, false);
    m_handle = nullptr;
    // Drops this player's share only. If a view still holds the handle, mpv is terminated when the
    // view lets go; otherwise that happens here.
    m_shared.reset();
}

// Starts libmpv once and does nothing when it already runs. A failed start is remembered, so later
// opens fail at once instead of trying and logging the same cause again. m_handle is set only
// after mpv has initialized, so elsewhere a non-null handle means a working player.
bool MpvVideoPlayer::Create() {
    if (m_handle) return true;
    if (m_createFailed) return false;
    m_createFailed = true;  // until it has started
    m_mpv = MpvApi::Get();
    if (!m_mpv) {
        Debug::LogError("VideoPlayer: libmpv could not be opened, nothing can play: " + MpvApi::LoadError());
        return false;
    }
    mpv_handle* h = m_mpv->mpv_create();
    if (!h) {
        // libmpv refuses to start under a numeric locale other than "C" (the Qt app resets it).
        Debug::LogError("VideoPlayer: libmpv could not be created (is LC_NUMERIC \"C\"?)");
        return false;
    }
    // A refused option is logged and start-up goes on, since the remaining options still apply.
    auto set = [this, h](const char* name, const std::string& value) {
        int r = m_mpv->mpv_set_option_string(h, name, value.c_str());
        if (r < 0)
            Debug::LogWarning(std::string("VideoPlayer: mpv option ") + name + "=" + value + ": " +
                              m_mpv->mpv_error_string(r));
    };
    // Nothing but the given address: no config files, no scripts (they would run youtube-dl
    // on a URL), no neighbouring subtitle, audio or cover files, no saved positions.
    set("config", "no");
    set("terminal", "no");
    set("ytdl", "no");
    set("load-scripts", "no");
    set("osc", "no");
    set("load-stats-overlay", "no");
    set("load-osd-console", "no");
    set("load-auto-profiles", "no");
    set("input-default-bindings", "no");
    set("input-vo-keyboard", "no");
    set("sub-auto", "no");
    set("audio-file-auto", "no");
    set("cover-art-auto", "no");
    set("resume-playback", "no");
    set("save-position-on-quit", "no");
    set("osd-level", "0");
    // Stay loaded at the end so the timeline, replay and seeks still work after the song.
    set("idle", "yes");
    set("keep-open", "yes");
    set("pause", "yes");
    // A box without a sound device still plays the picture at the right speed.
    set("audio-fallback-to-null", "yes");
    set("network-timeout", AudioFilterChain::Number(m_options.networkTimeout));
    // A live HLS stream starts at its newest segment, which is also how SeekToLiveTime works.
    set("demuxer-lavf-o", "live_start_index=-1");
    set("vo", m_options.vo);
    // Left unset when empty, so that mpv picks the audio output itself.
    if (!m_options.ao.empty()) set("ao", m_options.ao);
    if (!m_options.pcmFile.empty()) set("ao-pcm-file", m_options.pcmFile);
    if (m_options.untimed) {
        set("untimed", "yes");
        set("ao-null-untimed", "yes");
    }
    if (m_options.playLength > 0) set("length", AudioFilterChain::Number(m_options.playLength));
    // Kept as text so that ApplyChain() can tell whether a later chain really differs. Volume or
    // channel settings made before the start are included here.
    m_appliedChain = m_chain.Build();
    set("af", m_appliedChain);

    m_mpv->mpv_request_log_messages(h, m_options.logWarnings ? "warn" : "error");
    int r = m_mpv->mpv_initialize(h);
    if (r < 0) {
        Debug::LogError(std::string("VideoPlayer: libmpv did not start: ") + m_mpv->mpv_error_string(r));
        // No MpvHandle owns h yet, so it has to be destroyed by hand on this path.
        m_mpv->mpv_terminate_destroy(h);
        return false;
    }
    m_createFailed = false;
    m_shared = std::make_shared<MpvHandle>(*m_mpv, h);
    m_handle = h;
    m_mpv->mpv_observe_property(h, kTimePos, "time-pos", MPV_FORMAT_DOUBLE);
    m_mpv->mpv_observe_property(h, kDuration, "duration", MPV_FORMAT_DOUBLE);
    m_mpv->mpv_observe_property(h, kSeekable, "seekable", MPV_FORMAT_FLAG);
    m_mpv->mpv_observe_property(h, kEofReached, "eof-reached", MPV_FORMAT_FLAG);
    m_mpv->mpv_observe_property(h, kTrackList, "track-list", MPV_FORMAT_NODE);
    // mpv may call this from its own threads, with this as the context; the destructor clears it
    // before the object goes away.
    m_mpv->mpv_set_wakeup_callback(h, &MpvVideoPlayer::OnWakeup, this);
    m_poller = m_frame.AddPoller([this] { Poll(); });
    return true;
}

// Runs on mpv's side and must not call libmpv, so it only raises the flag and wakes a waiter. The
// flag is set under the mutex because a waiter could otherwise test it, find it false, and miss
// the notification just before it falls asleep.
void MpvVideoPlayer::OnWakeup(void* self) {
    auto* p = static_cast<MpvVideoPlayer*>(self);
    {
        std::lock_guard lock(p->m_wakeMutex);
        p->m_wakeup.store(true);
    }
    p->m_wakeCv.notify_all();
}

// Returns true at once if the flag is already up, false on timeout. The flag is left standing,
// since Poll() needs it to know there are events to read.
bool MpvVideoPlayer::WaitForWakeup(double timeoutSeconds) {
    std::unique_lock lock(m_wakeMutex);
    return m_wakeCv.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [this] { return m_wakeup.load(); });
}

// Runs on the frame's poller. The flag is cleared before the queue is drained: a wakeup that
// arrives meanwhile raises it again and is served on the next poll, while clearing it afterwards
// could lose that event.
void MpvVideoPlayer::Poll() {
    if (!m_handle) return;
    if (m_wakeup.exchange(false)) {
        // The handle is tested each round because an event handler runs in between. The zero
        // timeout makes mpv return MPV_EVENT_NONE when the queue is empty instead of blocking.
        while (m_handle) {
            mpv_event* e = m_mpv->mpv_wait_event(m_handle, 0);
            if (e->event_id == MPV_EVENT_NONE) break;
            HandleEvent(*e);
        }
    }
    // Started is ours, not mpv's: loaded, first frame decoded, and playback asked for.
    if (m_open && m_loaded && m_restarted && m_playRequested && !m_resumeAfterSeek && !m_startedFired && !m_failed) {
        // Set before the event goes out, so a handler that leads back into Poll() does not
        // announce Started twice.
        m_startedFired = true;
        Events.Invoke(*this, EventType::Started, ErrorCode::None);
    }
}

void MpvVideoPlayer::HandleEvent(const mpv_event& event) {
    switch (event.event_id) {
        case MPV_EVENT_LOG_MESSAGE: {
            auto* m = static_cast<const mpv_event_log_message*>(event.data);
            std::string line = std::string("mpv ") + m->prefix + ": " + Trimmed(m->text);
            if (m->log_level <= MPV_LOG_LEVEL_ERROR)
                Debug::LogError(line);
            else
                Debug::LogWarning(line);
            break;
        }
        case MPV_EVENT_START_FILE: {
            auto* s = static_cast<const mpv_event_start_file*>(event.data);
            // Compares with the id that Load() got, so that late events of a replaced file are not
            // taken for the new one. Until this matches, load and property events are ignored.
            if (s->playlist_entry_id == m_entryId) m_entryStarted = true;
            break;
        }
        case MPV_EVENT_FILE_LOADED:
            if (!m_open || !m_entryStarted) break;
            m_loaded = true;
            // Read before the event goes out, so handlers of ReadyToPlay can already count and
            // choose audio tracks.
            ReadTrackList();
            Events.Invoke(*this, EventType::ReadyToPlay, ErrorCode::None);
            break;
        case MPV_EVENT_PLAYBACK_RESTART: {
            if (!m_loaded) break;
            // mpv sends this event after the first load and again after each seek, so the first
            // one has to be told apart.
            const bool first = !m_restarted;
            m_restarted = true;
            if (m_resumeAfterSeek) {
                m_resumeAfterSeek = false;
                // This is the restart of the refresh seek begun in Resume(). The play request is
                // tested again because Pause() may have come while the seek was running.
                if (m_playRequested) m_mpv->mpv_set_property_string(m_handle, "pause", "no");
            } else if (first && m_playRequested) {
                // Play() was called before the media was ready and left the start to this event.
                // If a refresh is pending, this seeks first and the next restart unpauses.
                Resume();
            }
            break;
        }
        case MPV_EVENT_END_FILE: {
            auto* end = static_cast<const mpv_event_end_file*>(event.data);
            // Replacing or stopping a file also ends it, and the end of an older entry must not
            // mark the current one as failed or finished.
            if (!m_open || end->playlist_entry_id != m_entryId) break;
            if (end->reason == MPV_END_FILE_REASON_ERROR) {
                // The state and the detail text are in place before Error is sent, so a handler
                // sees a player that is no longer playing and can read the reason.
                m_failed = true;
                m_loaded = false;
                m_errorDetail = m_mpv->mpv_error_string(end->error);
                ErrorCode code = MapError(end->error);
                Debug::LogError("VideoPlayer: " + m_address + " failed: " + m_errorDetail + " (" + ErrorText(code) +
                                ")");
                Events.Invoke(*this, EventType::Error, code);
            } else if (end->reason == MPV_END_FILE_REASON_EOF && !m_eof) {
                // Not expected with keep-open, but a stream can still end this way.
                m_eof = true;
                m_loaded = false;
                Events.Invoke(*this, EventType::FinishedPlaying, ErrorCode::None);
            }
            break;
        }
        case MPV_EVENT_PROPERTY_CHANGE: {
            if (!m_open || !m_entryStarted) break;
            auto* p = static_cast<const mpv_event_property*>(event.data);
            // mpv reports a property that has become unavailable with MPV_FORMAT_NONE and no data;
            // the cases below then fall back to zero or false.
            const bool has = p->format != MPV_FORMAT_NONE && p->data;
            switch (event.reply_userdata) {
                case kTimePos: m_timePos = has ? *static_cast<double*>(p->data) : 0; break;
                case kDuration:
                    // A duration of zero or less counts as unknown, so the seekable range then
                    // ends at 0.
                    m_hasDuration = has && *static_cast<double*>(p->data) > 0;
                    m_duration = m_hasDuration ? *static_cast<double*>(p->data) : 0;
                    break;
                case kSeekable: m_seekable = has && *static_cast<int*>(p->data) != 0; break;
                case kTrackList:
                    // Before the file is loaded the list may still be growing; the loaded event
                    // reads it in full.
                    if (m_loaded) ReadTrackList();
                    break;
                case kEofReached: {
                    bool eof = has && *static_cast<int*>(p->data) != 0;
                    // The m_eof test gives one FinishedPlaying per end, whether it is seen here or
                    // through the end-file event.
                    if (eof && m_loaded && !m_eof) {
                        m_eof = true;
                        Events.Invoke(*this, EventType::FinishedPlaying, ErrorCode::None);
                    } else if (!eof) {
                        // A seek back from the end clears the flag, so reaching the end again is
                        // announced again.
                        m_eof = false;
                    }
                    break;
                }
                default: break;
            }
            break;
        }
        default: break;
    }
}

// Rebuilds the audio track table from mpv's list. Callers use positions among the audio tracks,
// while mpv uses ids: with one video track and audio ids 1 and 2, the second selected, the table
// is {1, 2} and the active track is 1. If the list cannot be read, the old table stays.
void MpvVideoPlayer::ReadTrackList() {
    mpv_node list;
    if (m_mpv->mpv_get_property(m_handle, "track-list", MPV_FORMAT_NODE, &list) < 0) return;
    m_audioTrackIds.clear();
    m_activeTrack = -1;
    if (list.format == MPV_FORMAT_NODE_ARRAY && list.u.list) {
        for (int i = 0; i < list.u.list->num; ++i) {
            const mpv_node& t = list.u.list->values[i];
            const mpv_node* type = MapValue(t, "type");
            const mpv_node* id = MapValue(t, "id");
            if (!type || type->format != MPV_FORMAT_STRING || std::strcmp(type->u.string, "audio") != 0) continue;
            if (!id || id->format != MPV_FORMAT_INT64) continue;
            const mpv_node* selected = MapValue(t, "selected");
            // The size before the push is the position this track is about to get.
            if (selected && selected->format == MPV_FORMAT_FLAG && selected->u.flag)
                m_activeTrack = static_cast<int>(m_audioTrackIds.size());
            m_audioTrackIds.push_back(id->u.int64);
        }
    }
    // mpv allocated the node's contents, so they are released here once the values have been
    // copied.
    m_mpv->mpv_free_node_contents(&list);
}

// Sends one command and returns whether mpv accepted it, which for a seek does not mean that it
// has finished. Callers pass logFailure false where a refusal is expected or handled.
bool MpvVideoPlayer::Command(std::initializer_list<const char*> args, bool logFailure) {
    if (!m_handle) return false;
    std::vector<const char*> argv(args);
    // mpv finds the end of the arguments by a null pointer.
    argv.push_back(nullptr);
    int r = m_mpv->mpv_command(m_handle, argv.data());
    if (r < 0 && logFailure) {
        std::string line = "VideoPlayer: mpv command";
        for (const char* a : args) line += std::string(" ") + a;
        Debug::LogWarning(line + ": " + m_mpv->mpv_error_string(r));
    }
    return r >= 0;
}

// Clears what belongs to one loaded entry. The address, m_open and the play request are kept,
// because SeekToLiveTime() reloads the same media and carries on with them; opening and closing
// reset those themselves.
void MpvVideoPlayer::ResetMediaState() {
    m_entryId = -1;
    m_entryStarted = false;
    m_loaded = false;
    m_restarted = false;
    m_startedFired = false;
    m_eof = false;
    m_failed = false;
    m_seekable = false;
    m_hasDuration = false;
    m_duration = 0;
    m_timePos = 0;
    m_audioTrackIds.clear();
    m_activeTrack = -1;
    m_errorDetail.clear();
    m_refreshPending = false;
    m_resumeAfterSeek = false;
}

// Hands the address to mpv and notes the entry id that later events are matched against. Success
// means only that mpv queued the file: a file that cannot be read is reported later through the
// Error event, while a refusal here sends no event and shows in the return value.
bool MpvVideoPlayer::Load(const std::string& address) {
    // Set before the load so that the new file starts in the wanted state and no sound slips out
    // before Play().
    m_mpv->mpv_set_property_string(m_handle, "pause", m_playRequested ? "no" : "yes");
    // The track choice is per song: a track id kept from the last song may not exist here.
    m_mpv->mpv_set_property_string(m_handle, "aid", "auto");
    const char* argv[] = {"loadfile", address.c_str(), "replace", nullptr};
    mpv_node result;
    int r = m_mpv->mpv_command_ret(m_handle, argv, &result);
    if (r < 0) {
        m_failed = true;
        m_errorDetail = m_mpv->mpv_error_string(r);
        Debug::LogError("VideoPlayer: " + address + " not opened: " + m_errorDetail);
        return false;
    }
    const mpv_node* id = MapValue(result, "playlist_entry_id");
    // Until an id is set here m_entryId stays -1 from the reset, which matches no running entry.
    if (id && id->format == MPV_FORMAT_INT64) m_entryId = id->u.int64;
    m_mpv->mpv_free_node_contents(&result);
    return true;
}

// Opens media paused and replaces whatever was loaded; Play() has to follow, and may come before
// loading ends. An empty address is refused without touching the current media.
bool MpvVideoPlayer::OpenMedia(const std::string& address) {
    if (!Create()) {
        Debug::LogError("VideoPlayer: no player to open " + address);
        return false;
    }
    if (address.empty()) {
        Debug::LogWarning("VideoPlayer: empty address not opened");
        return false;
    }
    ResetMediaState();
    m_address = address;
    m_open = true;
    m_playRequested = false;
    // With loads held, the address waits for ReleaseLoads() and true means only that it was
    // accepted. A second open before then replaces the address, so just the latest one loads.
    if (m_holdLoads) {
        m_loadPending = true;
        return true;
    }
    return Load(address);
}

// Lets the held load go, and later opens load at once. A Play() made in the meantime is kept in
// m_playRequested, which Load() turns into the pause setting.
void MpvVideoPlayer::ReleaseLoads() {
    m_holdLoads = false;
    if (!m_loadPending) return;
    m_loadPending = false;
    if (m_open && m_handle) Load(m_address);
}

void MpvVideoPlayer::CloseMedia() {
    if (!m_open) return;
    // Cancels a held load as well, or ReleaseLoads() would act on media that has been closed.
    m_loadPending = false;
    Command({"stop"}, false);
    ResetMediaState();
    m_open = false;
    m_playRequested = false;
    m_address.clear();
}

void MpvVideoPlayer::Play() {
    if (!m_open || !m_handle) return;
    m_playRequested = true;
    // Before the media is ready, playback resumes when its first restart arrives.
    if (m_loaded && m_restarted && !m_resumeAfterSeek) Resume();
}

// Unpauses mpv, going through a refresh seek first if filters or track changed while paused. Then
// m_resumeAfterSeek is set and the restart event does the unpausing; if the seek is refused, as on
// an unseekable stream, playback resumes directly.
void MpvVideoPlayer::Resume() {
    if (m_refreshPending) {
        m_refreshPending = false;
        // While paused mpv has already decoded and filtered the first second or so with the
        // old filters or track. An exact seek to where we are decodes it again; playback
        // resumes only once that seek has restarted, or the old part would slip out first.
        const std::string t = AudioFilterChain::Number(m_timePos);
        if (Command({"seek", t.c_str(), "absolute+exact"}, false)) {
            m_resumeAfterSeek = true;
            return;
        }
    }
    m_mpv->mpv_set_property_string(m_handle, "pause", "no");
}

void MpvVideoPlayer::Pause() {
    if (!m_open || !m_handle) return;
    // Withdrawing the request is what stops a pending load or refresh seek from unpausing when its
    // restart arrives.
    m_playRequested = false;
    m_mpv->mpv_set_property_string(m_handle, "pause", "yes");
}

void MpvVideoPlayer::Stop() { Pause(); }

// Jumps to a keyframe near the given time, which is quick but not exact. A negative time becomes
// 0, so -3 seeks to the start; NaN and infinity are refused, as is a call before loading has
// finished.
bool MpvVideoPlayer::SeekFast(double seconds) {
    if (!m_loaded || !std::isfinite(seconds)) return false;
    const std::string t = AudioFilterChain::Number(std::max(0.0, seconds));
    return Command({"seek", t.c_str(), "absolute+keyframes"});
}

bool MpvVideoPlayer::SeekToLiveTime() {
    if (!IsLive()) return false;
    // Reopening a live playlist starts at its newest segment (live_start_index=-1); this is
    // the same media, so Started is not announced a second time.
    const bool started = m_startedFired;
    // Copied before the reset; the play request is left alone, so a playing stream goes on playing
    // after the reload.
    const std::string address = m_address;
    ResetMediaState();
    m_startedFired = started;
    return Load(address);
}

// Empty until loaded. Without a known duration the range is 0 to 0, even though the media is
// loaded.
VideoPlayer::TimeRange MpvVideoPlayer::GetSeekableTimeRange() const {
    if (!m_loaded) return {};
    return {0, m_hasDuration ? m_duration : 0};
}

double MpvVideoPlayer::GetCurrentTime() const { return m_loaded ? m_timePos : 0; }

// mpv declares a live playlist unseekable; so is a stream from a server without ranges, for
// which reopening at the start is the sensible "jump" as well.
bool MpvVideoPlayer::IsLive() const { return m_loaded && !m_seekable; }

bool MpvVideoPlayer::IsSeekable() const { return m_loaded && m_seekable; }

int MpvVideoPlayer::GetAudioTrackCount() const { return static_cast<int>(m_audioTrackIds.size()); }

int MpvVideoPlayer::GetActiveAudioTrack() const { return m_activeTrack; }

bool MpvVideoPlayer::SetActiveAudioTrack(int index) {
    if (!m_loaded) {
        Debug::LogWarning("VideoPlayer: no media loaded; audio track " + std::to_string(index) + " not selected");
        return false;
    }
    if (index < 0 || index >= GetAudioTrackCount()) {
        Debug::LogWarning("VideoPlayer: audio track " + std::to_string(index) + " does not exist (" +
                          std::to_string(GetAudioTrackCount()) + " audio tracks in " + m_address + ")");
        return false;
    }
    // mpv selects by track id, which need not equal the position the caller gave.
    int64_t id = m_audioTrackIds[static_cast<size_t>(index)];
    int r = m_mpv->mpv_set_property(m_handle, "aid", MPV_FORMAT_INT64, &id);
    if (r < 0) {
        Debug::LogWarning("VideoPlayer: audio track " + std::to_string(index) + " not selected: " +
                          m_mpv->mpv_error_string(r));
        return false;
    }
    // Updated at once so the getter answers correctly before mpv's track-list event arrives.
    m_activeTrack = index;
    // While paused, mpv already holds decoded sound of the old track, so the next Resume() must
    // seek to replace it.
    if (!m_playRequested) m_refreshPending = true;
    return true;
}

bool MpvVideoPlayer::SetAudioOutput(AudioOutputMode mode, int channelMask) {
    // Only 1, 2 and 3 pass: 4 & ~3 is 4 and is refused, as are 0 and negative values.
    if (channelMask <= 0 || (channelMask & ~3) != 0) {
        Debug::LogWarning("VideoPlayer: channel mask " + std::to_string(channelMask) +
                          " refused (1 = channel 0, 2 = channel 1, 3 = both)");
        return false;
    }
    // A full copy, so that a refused chain leaves mode and mask as they were and the next build
    // does not repeat the bad setting.
    const AudioFilterChain before = m_chain;
    m_chain.mode = mode;
    m_chain.channelMask = channelMask;
    if (ApplyChain()) return true;
    m_chain = before;
    return false;
}

bool MpvVideoPlayer::IsPlaying() const { return m_open && m_loaded && m_playRequested && !m_eof && !m_failed; }

// Also true while media is loading and Play() has not been called. After a failure both this and
// IsPlaying() are false.
bool MpvVideoPlayer::IsPaused() const { return m_open && !m_failed && !m_playRequested; }

// Stricter than IsPlaying(): it also waits for the first restart and for a refresh seek to finish.
// SetFloat() uses it to decide whether a command to the running filter is enough.
bool MpvVideoPlayer::AudioFlowing() const {
    return m_open && m_loaded && m_restarted && m_playRequested && !m_resumeAfterSeek && !m_eof && !m_failed;
}

// Brings mpv's filters in line with m_chain and returns false if they are refused; the caller then
// restores the old value in m_chain. After a failed start it returns false too, since the chain
// could never take effect.
bool MpvVideoPlayer::ApplyChain() {
    // Before libmpv has started the chain is only kept: Create() hands it over.
    if (!m_handle) return !m_createFailed;
    std::string chain = m_chain.Build();
    // Setting the same text again would gain nothing and could make mpv rebuild its filters.
    if (chain == m_appliedChain) return true;
    int r = m_mpv->mpv_set_property_string(m_handle, "af", chain.c_str());
    if (r < 0) {
        Debug::LogError("VideoPlayer: audio filters refused (" + chain + "): " + m_mpv->mpv_error_string(r));
        return false;
    }
    m_appliedChain = std::move(chain);
    // Sound buffered while paused went through the old filters, so the next Resume() has to decode
    // it again.
    if (m_open && !m_playRequested) m_refreshPending = true;
    return true;
}

// Checks and clamps the value, stores it in m_chain, and sends it by a filter command, a new
// chain, or both. If the chain is refused the earlier value comes back, so GetFloat() keeps
// reporting what was accepted.
bool MpvVideoPlayer::SetFloat(std::string_view name, float value) {
    const std::string n(name);
    if (name != kMusicVol && name != kPitchShifterValue) {
        Debug::LogWarning("AudioMixer: unknown parameter " + n);
        return false;
    }
    // 20*log10(0) is -inf: silence, not an error.
    const bool silence = name == kMusicVol && value < 0 && std::isinf(value);
    // NaN and positive infinity are refused for both parameters; negative infinity passes for the
    // music level only.
    if (!std::isfinite(value) && !silence) {
        Debug::LogWarning("AudioMixer: " + n + " refused: not a number");
        return false;
    }
    if (name == kMusicVol) {
        // Anything at or below the floor is the same silence, so only a cut at the top is news.
        float db = silence ? AudioFilterChain::kSilenceDb
                           : std::clamp(value, AudioFilterChain::kSilenceDb, AudioFilterChain::kMaxDb);
        if (value > AudioFilterChain::kMaxDb)
            Debug::LogWarning("AudioMixer: MusicVol " + AudioFilterChain::Number(value) + " dB limited to " +
                              AudioFilterChain::Number(db) + " dB");
        const float before = m_chain.volumeDb;
        // For example, -100 is stored as -80, which the expression turns into "0", and 25 is
        // stored as 20 and sent as "20dB".
        m_chain.volumeDb = db;
        // Every change also goes to the running filter: mpv may keep that filter instance
        // when the chain is rebuilt. The command's return value means nothing for a lavfi
        // filter (it reports failure even when applied), so it is not checked.
        const std::string expr = AudioFilterChain::VolumeExpression(db);
        if (m_loaded) Command({"af-command", "vol", "volume", expr.c_str()}, false);
        // While sound flows the command is enough and the chain is not set again; the stored level
        // enters the next chain that is built. Otherwise the chain itself must carry the level.
        if (AudioFlowing() || ApplyChain()) return true;
        m_chain.volumeDb = before;
        return false;
    }
    // A ratio of zero or below has no meaning as a pitch, so it is refused instead of being raised
    // to the minimum.
    if (value <= 0) {
        Debug::LogWarning("AudioMixer: pitchShifterValue " + AudioFilterChain::Number(value) + " refused");
        return false;
    }
    float ratio = std::clamp(value, AudioFilterChain::kMinRatio, AudioFilterChain::kMaxRatio);
    // scale^12 with the 32-bit semitone ratio is 2.0000012: float noise, not a wrong value.
    constexpr float kSlack = 1e-4f;
    // The slack affects only the log line, not the clamp: 2.0000012 is below 2.0002, so it becomes
    // 2 in silence, while 2.1 becomes 2 with a warning.
    if (value < AudioFilterChain::kMinRatio * (1 - kSlack) || value > AudioFilterChain::kMaxRatio * (1 + kSlack))
        Debug::LogWarning("AudioMixer: pitchShifterValue " + AudioFilterChain::Number(value) + " limited to " +
                          AudioFilterChain::Number(ratio));
    const float before = m_chain.pitchRatio;
    const bool wasShifting = before != 1.0f;
    m_chain.pitchRatio = ratio;
    // The command needs the shifter in the running chain both before and after: 1.5 to 1.2 can use
    // it, but 1 to 1.5 must add the filter and 1.5 to 1 must remove it. The Resample engine builds
    // the ratio into its graph, so it takes the chain route.
    if (m_chain.engine == PitchEngine::Rubberband && wasShifting && ratio != 1.0f && m_loaded) {
        const std::string r = AudioFilterChain::Number(ratio);
        Command({"af-command", "rb", "set-pitch", r.c_str()}, false);
        if (AudioFlowing()) return true;
    }
    // Ratio 1 takes the shifter out of the chain, so plain playback costs nothing for it.
    if (ApplyChain()) return true;
    m_chain.pitchRatio = before;
    return false;
}

// Reads the stored setting, not mpv: the level comes back clamped, so silence reads as -80.
bool MpvVideoPlayer::GetFloat(std::string_view name, float& value) const {
    if (name == kMusicVol) {
        value = m_chain.volumeDb;
        return true;
    }
    if (name == kPitchShifterValue) {
        value = m_chain.pitchRatio;
        return true;
    }
    Debug::LogWarning("AudioMixer: unknown parameter " + std::string(name));
    return false;
}

}  // namespace ktv
