/*
 * Runs the application's Back handling and carries a song from request to screen to end. A request
 * passes from StartSing to StartSingPrepare, which shows the singing canvas, and then to
 * StartSingHttp; a catalogue song goes straight to OpenAndPlay, an online one first waits for its
 * address from the resolver. Player events and resolver failures come back in and lead to the next
 * waiting song or to StopSing, which restores the main canvas. clickedBefore is shared by the Back
 * key, the Back button and the two timers. Awake and Start subscribe the handlers this flow
 * depends on.
 */
#include "singing/GameManager.h"

#include "app/InstanceSlot.h"
#include "ui/kit/FocusModel.h"
#include "app/Log.h"
#include "ui/kit/Selectable.h"
#include "app/RunContext.h"
#include "catalogue/SongDataJson.h"
#include "platform/PlatformHost.h"
#include "platform/UiModeService.h"
#include "platform/video/VideoPlayer.h"
#include "queue/PlayerDataManager.h"
#include "singing/InvidiousPlayerLink.h"
#include "singing/NoticeManager.h"
#include "singing/SingNetwork.h"
#include "singing/SingPanelManager.h"
#include "singing/SongAddress.h"
#include "singing/WebApiLink.h"

namespace ktv {

GameManager::GameManager(PlatformHost& host, FocusModel& focus) : m_host(host), m_focus(focus) {}

// The subscribed handlers capture this, so they are removed before the object goes; a token of 0
// means nothing was subscribed. The instance slot is cleared only when it still points here, which
// leaves a newer instance registered.
GameManager::~GameManager() {
    if (InstanceSlot<GameManager>::current == this) InstanceSlot<GameManager>::current = nullptr;
    if (singPanel && m_playerEvents) singPanel->mediaPlayer.Events.Remove(m_playerEvents);
    if (invidiousMediaPlayer && m_urlPrepared) invidiousMediaPlayer->OnUrlPrepared.Remove(m_urlPrepared);
}

GameManager* GameManager::Instance() { return InstanceSlot<GameManager>::current; }

void GameManager::Awake() {
    BackbuttonStack.clear();
    // The token check keeps a second Awake from subscribing twice, which would start the open task
    // twice for one address.
    if (invidiousMediaPlayer && !m_urlPrepared) {
        m_urlPrepared = invidiousMediaPlayer->OnUrlPrepared.Add([this](const std::string& url) {
            // The resolver serves one video at a time: the address is for the song now current.
            SongRef now = PlayerDataManager::Instance()->nowData;
            // An address can arrive after the user has left the song or moved on to a catalogue
            // one; opening it then would disturb what is on screen.
            if (!now || !now->isYoutube || !SingCanvas.active) {
                Debug::LogWarning("Video address prepared with no online video being sung; not opened: " + url);
                return;
            }
            StartOpenAndPlay(url, now);
        });
    }
}

void GameManager::Start() {
    RunContext& s = RunContext::Current();
    m_host.SetKeepScreenOn(true);
    LocalDataFolderPath = s.paths.persistentDataPath + "/DownloadSong/";
    if (singPanel && !m_playerEvents) {
        m_playerEvents = singPanel->mediaPlayer.Events.Add(
            [this](VideoPlayer& player, VideoPlayer::EventType type, VideoPlayer::ErrorCode code) {
                HandleEvent(player, type, code);
            });
    }
}

void GameManager::Update() { QuitOnPressBackButton(); }

void GameManager::isTV(bool value) {
    _isTV = value;
    Debug::Log(std::string("isTV: ") + (value ? "true" : "false"));
    OnTVDetect.Invoke(value);
}

void GameManager::SetLoginState(bool state) {
    isLogin = state;
    OnLoginStateChange.Invoke(state);
}

void GameManager::CoverLayerCount(int count) {
    coverLayerCount = count;
    mainPanelG.interactable = count <= 0;
}

void GameManager::StackBackEvent(std::function<void()> action) { BackbuttonStack.push_back(std::move(action)); }

void GameManager::ToastMessage(const std::string& text) { RunContext::Current().toast.Show(text); }

void GameManager::Quit() {
    m_host.RequestQuit();
    m_host.KillProcess();
}

void GameManager::ArmSingWindow() {
    Debug::Log(kFirstPressLine);
    clickedBefore = true;
    ToastMessage(kSingExitToast);
    m_window = RunContext::Current().frame.Start(CloseSingTimer(), "CloseSingTimer");
}

void GameManager::ArmQuitWindow() {
    Debug::Log(kFirstPressLine);
    clickedBefore = true;
    ToastMessage(kQuitToast);
    m_window = RunContext::Current().frame.Start(quitingTimer(), "quitingTimer");
}

void GameManager::QuitOnPressBackButton() {
    const Input& input = RunContext::Current().frame.input;
    // While a window is open its timer reads Escape itself, so handling the key here as well would
    // count one press twice.
    if (!input.GetKeyDown(Key::Escape) || clickedBefore) return;
    if (SingCanvas.active) {
        ArmSingWindow();
        return;
    }
    if (!BackbuttonStack.empty()) {
        // A copy is called because popping the entry from inside the action destroys the stored
        // function while it runs.
        auto top = BackbuttonStack.back();  // the action pops its own entry
        top();
        return;
    }
    ArmQuitWindow();
}

// The timers poll only the Escape key, so a second click on the button has to be resolved here: it
// quits outside singing and stops the song during it. A first click opens the same window as the
// key, with a stacked action going before the quit window.
void GameManager::BackButtonClick() {
    if (!SingCanvas.active) {
        if (clickedBefore) {
            Quit();
        } else if (!BackbuttonStack.empty()) {
            auto top = BackbuttonStack.back();
            top();
        } else {
            ArmQuitWindow();
        }
        return;
    }
    if (!clickedBefore) {
        ArmSingWindow();
    } else {
        StopSing();
        clickedBefore = false;
    }
}

Task GameManager::CloseSingTimer() {
    Frame& frame = RunContext::Current().frame;
    co_await NextFrame{};  // the key-down that opened the window does not count again
    double counter = 0;
    // Adds up frame times, so the window's length does not depend on the frame rate: at 0.5 s per
    // frame the loop runs 6 times before counter reaches 3.0.
    while (counter < 3.0) {
        counter += frame.DeltaTime();
        if (frame.input.GetKeyDown(Key::Escape)) {
            Debug::Log(kSecondPressLine);
            StopSing();
            clickedBefore = false;
        }
        co_await NextFrame{};
    }
    clickedBefore = false;
}

Task GameManager::quitingTimer() {
    Frame& frame = RunContext::Current().frame;
    co_await NextFrame{};
    double counter = 0;
    while (counter < 3.0) {
        counter += frame.DeltaTime();
        if (!BackbuttonStack.empty()) {  // a panel opened meanwhile: Back belongs to it now
            clickedBefore = false;
            co_return;
        }
        if (frame.input.GetKeyDown(Key::Escape)) {
            Debug::Log(kSecondPressLine);
            Quit();
        }
        co_await NextFrame{};
    }
    clickedBefore = false;
}

// A host hands the song to the server call and a joined instance passes it on; neither goes on to
// StartSingPrepare from here, so only a stand-alone instance starts directly.
void GameManager::StartSing(SongRef song) {
    if (!song) {
        Debug::LogWarning("StartSing: no song");
        return;
    }
    if (singNetwork && singNetwork->IsHost()) {
        SongDataMirror ref = PlayerDataManager::ToMirror(*song);
        if (ref.isYoutube) jsonData = ref.songDataID;
        singNetwork->StarSingServerRpc(ref);
        return;
    }
    if (singNetwork && singNetwork->IsJoined()) {
        singNetwork->StartSingFromClient(*song);
        return;
    }
    StartSingPrepare(song);
}

std::string GameManager::LoadingCaption(const SongData& song) {
    return song.title.str() + "--" + song.singer.str() + "\n";
}

void GameManager::StartSingPrepare(SongRef song) {
    if (!song) {
        Debug::LogWarning("StartSingPrepare: no song");
        return;
    }
    if (!singPanel) {
        Debug::LogError("StartSingPrepare: no singing screen in this run");
        return;
    }
    PlayerDataManager::Instance()->AddSongToPlayedList(song);
    // Going from one song straight to the next leaves the canvas active, so the control to return
    // to is recorded only on entry; recording it again could store one that belongs to the singing
    // screen. The last selected control stands in when nothing has focus now.
    if (!SingCanvas.active) {
        Selectable* focused = m_focus.CurrentSelected();
        if (!focused) focused = m_focus.LastSelected();
        if (focused) singPanel->setter.SetBackSelect(focused);
        SingCanvas.SetActive(true);
        singPanel->OnEnable();
    }
    mainCanvasG.interactable = false;
    loadScene.SetActive(true);
    loadingSongData = LoadingCaption(*song);
    if (NoticeManager* notice = NoticeManager::Instance()) notice->UpdateShowSongData();
    singPanel->setter.SetFirstSelect(&singPanel->backButton);
    singPanel->setter.OnOpen();
    StartSingHttp(song);
    singPanel->Init();
    MainCanvas.SetActive(false);
}

void GameManager::StartSingHttp(SongRef song) {
    // A task of the song before ends here, whatever it was waiting for.
    m_playTask.Stop();
    // Both outputs are stopped before the branch, so the previous song does not sound on while the
    // resolver works or when the online path returns early.
    singPanel->mediaPlayer.Stop();
    audioSource.Stop();
    if (song->isYoutube) {
        singPanel->isLive = song->liveNow;
        if (!invidiousMediaPlayer) {
            Debug::LogWarning("StartSingHttp: no online video player in this run for " + song->id.str());
            return;
        }
        // The resolver may throw at once; catching here lets StartSingPrepare finish its screen
        // setup instead of leaving it half done. On success nothing plays yet: the handler added
        // in Awake starts the open task.
        try {
            invidiousMediaPlayer->PlayInvidiousPlayer(song->id.str());
        } catch (const std::exception& e) {
            // Dropped: the overlay stays until a later event or StopSing.
            Debug::LogWarning(std::string("PlayInvidiousPlayer: ") + e.what());
        } catch (...) {
            Debug::LogWarning("PlayInvidiousPlayer: unknown error");
        }
        return;
    }
    const Settings& settings = RunContext::Current().settings;
    if (settings.cdnHost.empty()) Debug::LogWarning("cdn_host is not set: catalogue songs cannot be streamed");
    // Cleared for catalogue songs because a live online song before this one would have left it
    // true.
    singPanel->isLive = false;
    StartOpenAndPlay(SongAddress::ContentAddress(SongAddress::ContentBase(settings), *song), song);
}

void GameManager::StartOpenAndPlay(const std::string& address, const SongRef& song) {
    m_playTask = RunContext::Current().frame.Start(OpenAndPlay(address, song), "OpenAndPlay");
}

// Parameters are taken by value because the coroutine outlives the call that starts it; a
// reference to the caller's string could dangle after the first wait.
Task GameManager::OpenAndPlay(std::string address, SongRef song) {
    // The task belongs to its song: once that song is no longer current it ends untouched.
    auto current = [this, song] {
        return SingCanvas.active && PlayerDataManager::Instance()->nowData == song;
    };
    VideoPlayer& player = singPanel->mediaPlayer;
    player.OpenMedia(address);
    co_await Seconds{kOpenWaitSeconds};
    if (!current()) co_return;
    loadScene.SetActive(false);
    singPanel->PlaySong();
    singPanel->FadeInVolume(kFadeInSeconds);
    // No work follows, but the wait keeps PlayTaskRunning true while the 1 s fade runs.
    co_await Seconds{kAfterFadeSeconds};
}

void GameManager::NextOrStop() {
    PlayerDataManager* pdm = PlayerDataManager::Instance();
    if (pdm->HaveWaitSong())
        pdm->PlayNextSong();
    else
        StopSing();
}

void GameManager::HandleEvent(VideoPlayer& player, VideoPlayer::EventType eventType, VideoPlayer::ErrorCode errorCode) {
    (void)player;
    switch (eventType) {
        case VideoPlayer::EventType::FinishedPlaying: NextOrStop(); break;
        case VideoPlayer::EventType::Error: {
            SongRef now = PlayerDataManager::Instance()->nowData;
            if (!now) {
                // Nothing is being sung, so there is no song to report or to move on from.
                Debug::LogWarning(std::string("Video error with no current song, not reported: ") +
                                  VideoPlayer::ErrorText(errorCode));
                return;
            }
            SendSongError(now, VideoPlayer::ErrorText(errorCode));
            ToastMessage(kPlayErrorToast);
            NextOrStop();
            break;
        }
        default: break;
    }
}

// Unlike a player error, a resolver failure is only logged and toasted; no report goes to the web
// API.
void GameManager::ErrorOnPlay(const std::string& exception) {
    Debug::LogWarning("Online video failed: " + exception);
    ToastMessage(kResolveErrorToast);
    NextOrStop();
}

std::string GameManager::BuildSongErrorMessage(const SongData& song, const std::string& errorMessage) const {
    RunContext& s = RunContext::Current();
    std::string msg = "寄送會員-";
    if (IsLogin()) {
        const MemberData& member = PlayerDataManager::Instance()->m_memberData;
        msg += "會員帳號：" + member.account + "\\t" + "會員姓名：" + member.username + "\\n";
    } else {
        msg += "會員姓名：訪客\\n";
    }
    msg += "歌曲ID：" + song.id.str() + "\\n歌曲名：" + song.title.str() + "\\n歌手名：" + song.singer.str() +
           "\\n歌曲網址：" + SongAddress::ReportAddress(s.settings, song) + "\\n";
    msg += "錯誤訊息：" + errorMessage + "\\n";
    PlatformHost::DeviceInfo device = m_host.GetDeviceInfo();
    msg += device.type + " " + device.model + " " + device.name;
    return msg;
}

void GameManager::SendSongError(SongRef song, const std::string& errorMessage) {
    if (!song) {
        Debug::LogWarning("SendSongError: no song");
        return;
    }
    std::string message = BuildSongErrorMessage(*song, errorMessage);
    if (!webApi) {
        Debug::LogWarning("No member web API in this build: song error report not sent: " + message);
        return;
    }
    webApi->SendFeedBackForm(message);
}

// Works without a singing screen too: the media steps are skipped, but the canvases, the current
// song and the listeners are still handled.
void GameManager::StopSing() {
    // Whatever the open-and-play task was waiting for, its song is gone now.
    m_playTask.Stop();
    loadScene.SetActive(false);
    MainCanvas.SetActive(true);
    // Cleared before UpdateShowSongData below, so that the marquee reads an empty song name and
    // hides its strip.
    PlayerDataManager::Instance()->ClearNowData();
    if (singPanel) {
        singPanel->mediaPlayer.Stop();
        audioSource.Stop();
        audioSource.clip.clear();
        singPanel->mediaPlayer.CloseMedia();
    }
    mainCanvasG.interactable = true;
    SingCanvas.SetActive(false);
    if (NoticeManager* notice = NoticeManager::Instance()) notice->UpdateShowSongData();
    if (singPanel) singPanel->setter.OnBack();
    OnSingStop.Invoke();
}

// Passes the role on in both cases, so OnTVDetect listeners hear of a non-TV device as well. The
// GameManager instance must exist by then, and listeners must already be subscribed to receive the
// event.
void DetectAndroidTV::Start() {
    GameManager* gm = GameManager::Instance();
    if (m_uiMode.GetCurrentModeType() == UiModeService::UI_MODE_TYPE_TELEVISION) {
        Debug::Log("############ This is an AndroidTV device");
        gm->isTV(true);
    } else {
        Debug::Log("@@@@@@@@@@@@ This is NOT an AndroidTV device");
        gm->isTV(false);
    }
}

}  // namespace ktv
