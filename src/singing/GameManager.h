#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/Event.h"
#include "app/Task.h"
#include "ui/kit/UiState.h"
#include "catalogue/SongData.h"
#include "platform/video/VideoPlayer.h"
#include "singing/AudioSource.h"

namespace ktv {

class FocusModel;
class Frame;
class PlatformHost;
class UiModeService;
class InvidiousPlayerLink;
class SingNetwork;
class SingPanelManager;
class ToastModel;
class WebApiLink;

// The application controller: device role, login state, cover layers, the back-action
// stack, Back key/button handling with its confirmation windows, toasts, and the entry
// points of song playback.
class GameManager {
public:
    // host: keep-screen-on, quitting, device facts; focus: where a song's screen returns.
    GameManager(PlatformHost& host, FocusModel& focus);
    ~GameManager();
    GameManager(const GameManager&) = delete;
    GameManager& operator=(const GameManager&) = delete;
    static GameManager* Instance();

    // Scene steps, run by Services.
    void Awake();
    void Start();
    void Update();

    bool isTV() const { return _isTV; }
    void isTV(bool value);  // stores, logs and fires OnTVDetect, also when unchanged

    bool IsLogin() const { return isLogin; }
    void SetLoginState(bool state);

    int CoverLayerCount() const { return coverLayerCount; }
    void CoverLayerCount(int count);

    void StackBackEvent(std::function<void()> action);
    void BackButtonClick();
    void QuitOnPressBackButton();
    void Quit();
    void ToastMessage(const std::string& text);
    const std::string& FullLocalDataFolderPath() const { return LocalDataFolderPath; }

    // Playback. StartSing routes the request (host, joined, or here); StartSingPrepare
    // carries it out on this instance. The song is taken by value: callers pass list entries
    // (the wait list's head) that the start itself removes from their list.
    void StartSing(SongRef song);
    void StartSingPrepare(SongRef song);
    void StartSingHttp(SongRef song);
    void StopSing();
    void HandleEvent(VideoPlayer& player, VideoPlayer::EventType eventType, VideoPlayer::ErrorCode errorCode);
    // The online video player could not resolve or play the video.
    void ErrorOnPlay(const std::string& exception);
    void SendSongError(SongRef song, const std::string& errorMessage);
    // The report text: in its literals "\t" and "\n" are a backslash and a letter.
    std::string BuildSongErrorMessage(const SongData& song, const std::string& errorMessage) const;
    static std::string LoadingCaption(const SongData& song);
    // The open-and-play task of the current song is still waiting or fading in.
    bool PlayTaskRunning() const { return m_playTask.Running(); }

    // Links to the layers above, set by the composition root before Services::Start; each
    // must outlive the controller. Null: stand-alone, no online videos, no web API (error
    // reports are logged).
    SingPanelManager* singPanel = nullptr;
    InvidiousPlayerLink* invidiousMediaPlayer = nullptr;
    SingNetwork* singNetwork = nullptr;
    WebApiLink* webApi = nullptr;
    AudioSource audioSource;
    Event<> OnSingStop;  // fired at the end of StopSing

    bool clickedBefore = false;
    Event<bool> OnLoginStateChange;
    std::string LocalDataFolderPath;
    UiObject MainCanvas{true};
    UiObject SingCanvas{false};
    UiObject loadScene{false};
    std::string loadingSongData;
    UiObject controllerButton{false};
    Event<bool> OnTVDetect;
    UiGroup mainCanvasG;
    UiGroup mainPanelG;
    bool CatalogueLoadCompleted = false;
    UiObject versionCover{true};
    std::vector<std::function<void()>> BackbuttonStack;  // top is back()
    bool isLogin = false;
    int coverLayerCount = 0;
    std::string jsonData;

    static constexpr const char* kFirstPressLine = "Back Button pressed for the first time";
    static constexpr const char* kSecondPressLine = "Back Button pressed for the second time. EXITING.....";
    static constexpr const char* kSingExitToast = "連按兩下返回即可退出歌唱介面。";
    static constexpr const char* kQuitToast = "連按兩下返回即可退出程式。";
    static constexpr const char* kPlayErrorToast = "當前網路狀況不穩定，已自動嘗試撥放下一首歌曲";
    static constexpr const char* kResolveErrorToast =
        "當前網路狀況不穩定，已自動嘗試撥放下一首歌曲，請稍後再試";
    static constexpr double kOpenWaitSeconds = 5.0;
    static constexpr float kFadeInSeconds = 1.0f;
    static constexpr double kAfterFadeSeconds = 1.0;

private:
    Task CloseSingTimer();
    Task quitingTimer();
    void ArmSingWindow();
    void ArmQuitWindow();

    Task OpenAndPlay(std::string address, SongRef song);
    void StartOpenAndPlay(const std::string& address, const SongRef& song);
    void NextOrStop();

    PlatformHost& m_host;
    FocusModel& m_focus;
    bool _isTV = false;
    TaskHandle m_window;
    TaskHandle m_playTask;
    uint64_t m_playerEvents = 0;
    uint64_t m_urlPrepared = 0;
};

// Decides the device role at start from the platform's UI mode.
class DetectAndroidTV {
public:
    explicit DetectAndroidTV(UiModeService& uiMode) : m_uiMode(uiMode) {}
    void Start();

private:
    UiModeService& m_uiMode;
};

}  // namespace ktv
