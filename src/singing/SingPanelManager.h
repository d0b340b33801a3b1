#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Event.h"
#include "ui/kit/SelectSetter.h"
#include "ui/kit/Selectable.h"
#include "app/Task.h"
#include "ui/kit/UiState.h"
#include "catalogue/SongData.h"
#include "catalogue/SortData.h"
#include "singing/PitchPanel.h"
#include "singing/PitchShower.h"
#include "singing/PlayPauseButton.h"
#include "singing/SingButtonPanel.h"
#include "singing/SoundButton.h"
#include "singing/SoundPanel.h"
#include "singing/UIStateData.h"
#include "singing/UIVideoProgressBar.h"

namespace ktv {

class AudioMixer;
class FocusModel;
class Frame;
class SerialProtManager;
class SingNetwork;
class VideoPlayer;

// The singing screen's controller: audio version, play state, key, volume, the progress bar,
// the control bar and the overlay panels. On a host every change is echoed into the box's
// controls and published as a state snapshot for the phones' remote panels.
class SingPanelManager {
public:
    // Null player or mixer: the run has none (see NullVideoPlayer).
    SingPanelManager(Frame& frame, FocusModel& focus, std::shared_ptr<VideoPlayer> player,
                     std::shared_ptr<AudioMixer> mixer);
    ~SingPanelManager();
    SingPanelManager(const SingPanelManager&) = delete;
    SingPanelManager& operator=(const SingPanelManager&) = delete;

    static SingPanelManager* Instance();

    // The one-time connections of the controls (the scene's set-up step).
    void Awake();
    // The per-frame step; the bars run only while the singing screen is active.
    void Update();
    // The singing screen becomes active: Init, then audio state 1.
    void OnEnable();

    void Init();
    void PlaySong();
    void FadeInVolume(float duration);
    void SwitchAudioSource(int songState);
    void SwitchSongPlayState(int songState);
    void ReplaySong();
    void StopSing();
    void PitchAdjust(float semitones);
    void PitchAdjustRemote(float semitones) { PitchAdjust(semitones); }
    void SoundAdjust(float volume);
    void SoundAdjustRemote(float volume) { SoundAdjust(volume); }
    void TrySkipFromClien(float progress);
    UIStateData GetNowUIState() const;
    Event<UIStateData>::Id RegistEvent(std::function<void(UIStateData)> action);
    void SetPlayState(int state);
    void SetSoundState(int state);
    void SetQrState(bool state);
    void CloseOtherPannel();
    void OpenSubOrderPanel();
    void OpenSubWaitList();
    void OpenSubSortList(const SortData& entry);
    void PitchPanelSwitch();

    // The relay is switched where the box has one: on Android the USB adapter that was found,
    // on Linux the port of the serial_port setting; both show as a present controller.
    bool RelayAvailable() const;
    SingNetwork* Network() const;
    bool IsHost() const;
    FocusModel& Focus() const { return m_focus; }
    Frame& GetFrame() const { return m_frame; }

    static constexpr const char* kNoSwitchToast = "此歌曲暫不支援導伴唱切換";
    static constexpr const char* kFadeReadError = "Failed to get the current value for parameter";
    static constexpr const char* kSortTitleSuffix = "-篩選結果";

    bool isLive = false;
    std::shared_ptr<VideoPlayer> mediaPlayerPtr;
    VideoPlayer& mediaPlayer;
    int audioTracks = 0;  // the current video's audio tracks, taken when playback starts
    std::shared_ptr<AudioMixer> mvSoundMixerPtr;
    AudioMixer& mvSoundMixer;
    Selectable backButton;
    SoundButton soundButton;
    PlayPauseButton playPause;
    UiObject pitchPanel{false};
    PitchPanel pitchController;
    UiObject soundPanel{false};
    SoundPanel soundController;
    PitchShower pitchShower;
    UiObject subOrderRoot{false};
    std::function<void()> subOrderInit;  // the ordering panel's own initialisation (screens)
    UiObject subWaitPanel{false};
    UiObject subSortSongPanel{false};
    std::string subSortSongTitle;
    std::vector<SongRef> subSortSongs;
    UiObject Logo{true};
    UiObject QR{false};
    SelectSetter setter;
    Event<UIStateData> OnValueChange;
    Event<float> OnProgressChange;
    float pitch = 0;
    float soundVolume = 1;
    float nowVideoProgress = 0;
    const float scale = 1.0594631f;
    bool qrShow = true;
    bool isPlaying = false;
    SerialProtManager* serialPortManager = nullptr;
    SingButtonPanel controllBar;
    UIVideoProgressBar videoProgressBar;

private:
    template <typename Echo>
    void HostEcho(Echo&& echo);

    Frame& m_frame;
    FocusModel& m_focus;
    TaskHandle m_fade;
    bool m_awake = false;
};

}  // namespace ktv
