/*
 * Connects the singing screen's controls to the video player, the audio mixer and the audio relay.
 * Awake subscribes the action methods to the control events, so it has to run before OnEnable,
 * whose Init sends the starting key and volume through those events. An action first changes the
 * player or mixer; on a host it then writes the value back to its control and publishes a snapshot
 * of the controls. Remote calls use the same action methods, so they take the same path as a local
 * click.
 */
#include "singing/SingPanelManager.h"

#include <algorithm>
#include <cmath>

#include "app/InstanceSlot.h"
#include "app/Frame.h"
#include "app/Log.h"
#include "app/RunContext.h"
#include "ui/kit/Tween.h"
#include "catalogue/SongDataManager.h"
#include "devices/SerialProtManager.h"
#include "platform/video/AudioMixer.h"
#include "platform/video/VideoPlayer.h"
#include "queue/PlayerDataManager.h"
#include "singing/GameManager.h"
#include "singing/NullVideoPlayer.h"
#include "singing/SingNetwork.h"

namespace ktv {

namespace {
// The fade's starting level and the floor for volumes; it equals 20 * log10(0.0001), the volume
// panel's lowest step.
constexpr float kSilenceDb = -80.0f;
}

// A missing player or mixer is replaced by a NullVideoPlayer, so the two references always have an
// object behind them. The shared pointers are declared before the references and keep those
// objects alive. Both bars receive *this while it is still being built, so their constructors may
// store it but not use it.
SingPanelManager::SingPanelManager(Frame& frame, FocusModel& focus, std::shared_ptr<VideoPlayer> player,
                                   std::shared_ptr<AudioMixer> mixer)
    : mediaPlayerPtr(player ? std::move(player) : std::make_shared<NullVideoPlayer>()),
      mediaPlayer(*mediaPlayerPtr),
      mvSoundMixerPtr(mixer ? std::move(mixer) : std::make_shared<NullVideoPlayer>()),
      mvSoundMixer(*mvSoundMixerPtr),
      backButton(focus, "sing/back"),
      soundButton(focus, "sing/controls"),
      playPause(focus, "sing/controls"),
      pitchController(focus, "sing"),
      setter(focus),
      controllBar(frame, *this),
      videoProgressBar(frame, focus, *this, mediaPlayer),
      m_frame(frame),
      m_focus(focus) {}

SingPanelManager::~SingPanelManager() {
    // Clears the slot only while it still points here, so destroying one instance does not
    // unregister another.
    if (InstanceSlot<SingPanelManager>::current == this) InstanceSlot<SingPanelManager>::current = nullptr;
}

SingPanelManager* SingPanelManager::Instance() { return InstanceSlot<SingPanelManager>::current; }

void SingPanelManager::Awake() {
    // A second run would subscribe the handlers again, and one click would then act twice.
    if (m_awake) return;
    m_awake = true;
    soundButton.OnToggle.Add([this](int state) { SwitchAudioSource(state); });
    playPause.OnToggle.Add([this](int state) { SwitchSongPlayState(state); });
    pitchController.OnValueChange.Add([this](float p) { pitchShower.SetPitchText(p); });
    // The screen's configuration: the panels drive the mixer, the bar follows remote seeks.
    pitchController.OnValueChange.Add([this](float p) { PitchAdjust(p); });
    soundController.OnSoundValueChange.Add([this](float v) { SoundAdjust(v); });
    OnProgressChange.Add([this](float p) { videoProgressBar.SetProgressFromClient(p); });
    if (!serialPortManager) serialPortManager = SerialProtManager::Instance();
}

void SingPanelManager::Update() {
    GameManager* gm = GameManager::Instance();
    if (!gm || !gm->SingCanvas.active) return;
    controllBar.Update();
    videoProgressBar.Update();
}

// UpdateState shows state 1 without raising OnToggle, so the audio output is not switched yet;
// PlaySong applies the state when the video starts.
void SingPanelManager::OnEnable() {
    Init();
    soundButton.UpdateState(1);
}

// The key and volume panels raise their events here, which sets the mixer and stores the volume,
// so PlayerDataManager must already exist. The play button is only redrawn as playing; the player
// is not started.
void SingPanelManager::Init() {
    pitchController.Init();
    soundController.Init(PlayerDataManager::Instance()->m_settingData.soundValue);
    playPause.UpdateState(0);
    CloseOtherPannel();
    controllBar.Init();
    Logo.SetActive(true);
    QR.SetActive(qrShow);
}

// The track count has to be read before soundButton.Set, because that call raises OnToggle and
// SwitchAudioSource chooses between tracks and channels by this count.
void SingPanelManager::PlaySong() {
    audioTracks = mediaPlayer.GetAudioTrackCount();
    mediaPlayer.Play();
    soundButton.Set(soundButton.soundState);
    isPlaying = true;
}

void SingPanelManager::FadeInVolume(float duration) {
    // The level to fade up to is read from the mixer before it is silenced; read afterwards, it
    // would be -80 dB and the fade would stay silent. If the read fails, the volume is left alone.
    float target = 0;
    if (!mvSoundMixer.GetFloat(AudioMixer::kMusicVol, target)) {
        Debug::LogError(kFadeReadError);
        return;
    }
    mvSoundMixer.SetFloat(AudioMixer::kMusicVol, kSilenceDb);
    AudioMixer& mixer = mvSoundMixer;
    m_fade = m_frame.Start(Tween::To(m_frame, kSilenceDb, target, duration, Ease::InOutQuad,
                                     [&mixer](float db) { mixer.SetFloat(AudioMixer::kMusicVol, db); }),
                           "FadeInVolume");
}

bool SingPanelManager::RelayAvailable() const { return serialPortManager && serialPortManager->Present(); }

SingNetwork* SingPanelManager::Network() const {
    GameManager* gm = GameManager::Instance();
    return gm ? gm->singNetwork : nullptr;
}

bool SingPanelManager::IsHost() const {
    SingNetwork* net = Network();
    return net && net->IsHost();
}

// The echo runs before the snapshot because GetNowUIState reads the controls. It must use the
// Update methods, which raise no event; ToggleButton::Set would call back into the action that is
// echoing and never end.
template <typename Echo>
void SingPanelManager::HostEcho(Echo&& echo) {
    if (!IsHost()) return;
    echo();
    OnValueChange.Invoke(GetNowUIState());
}

void SingPanelManager::SwitchAudioSource(int songState) {
    SongRef now = PlayerDataManager::Instance()->nowData;
    if (now && now->isYoutube) {
        mediaPlayer.SetAudioOutput(AudioOutputMode::ChannelsAsIs, 3);
        if (RelayAvailable()) {
            serialPortManager->SwitchAudioOutput(songState);
        } else {
            GameManager::Instance()->ToastMessage(kNoSwitchToast);
        }
    } else {
        // A catalogue song selects its version in the player, so the relay is put back to 0 in
        // case an online song had switched it.
        if (RelayAvailable()) serialPortManager->SwitchAudioOutput(0);
        if (audioTracks > 1) {
            mediaPlayer.SetAudioOutput(AudioOutputMode::ChannelsAsIs, 3);
            if (songState >= 0 && songState < audioTracks) mediaPlayer.SetActiveAudioTrack(songState);
        } else if (songState >= 0 && songState < 31) {
            // One track carries both versions on separate channels: state 0 gives mask 1 and state
            // 1 gives mask 2. The bound of 31 keeps the shift out of the sign bit.
            mediaPlayer.SetAudioOutput(AudioOutputMode::OneChannelToAll, 1 << songState);
        } else {
            Debug::LogWarning("SwitchAudioSource: no channel for audio state " + std::to_string(songState));
        }
    }
    HostEcho([&] { soundButton.UpdateState(songState); });
}

void SingPanelManager::SwitchSongPlayState(int songState) {
    if (songState == 1)
        mediaPlayer.Pause();
    else
        mediaPlayer.Play();
    HostEcho([&] { playPause.UpdateState(songState); });
}

void SingPanelManager::ReplaySong() {
    if (isLive) {
        mediaPlayer.SeekToLiveTime();
        return;
    }
    mediaPlayer.SeekFast(0);
    mediaPlayer.Play();
}

// With no song waiting, the whole singing session ends through GameManager. Otherwise the current
// video and audio are stopped and the media closed before the next song is started.
void SingPanelManager::StopSing() {
    PlayerDataManager* pdm = PlayerDataManager::Instance();
    GameManager* gm = GameManager::Instance();
    if (!pdm->HaveWaitSong()) {
        gm->StopSing();
        return;
    }
    mediaPlayer.Stop();
    gm->audioSource.Stop();
    gm->audioSource.clip.clear();
    mediaPlayer.CloseMedia();
    pdm->PlayNextSong();
}

void SingPanelManager::PitchAdjust(float semitones) {
    pitch = semitones;
    // One semitone is a frequency ratio of scale, the twelfth root of 2: +12 gives about 2, -12
    // about 0.5 and 0 exactly 1.
    mvSoundMixer.SetFloat(AudioMixer::kPitchShifterValue, std::pow(scale, semitones));
    HostEcho([&] { pitchController.UpdatePitchValue(semitones); });
}

void SingPanelManager::SoundAdjust(float volume) {
    soundVolume = volume;
    PlayerDataManager::Instance()->SetSoundValue(volume);
    // log10 of 0 is -inf; the mixer's floor is silence anyway.
    float db = volume > 0 ? 20.0f * std::log10(volume) : kSilenceDb;
    // Volume 1 gives 0 dB and 0.5 about -6 dB; values below 0.0001 are held at -80 dB.
    mvSoundMixer.SetFloat(AudioMixer::kMusicVol, std::max(db, kSilenceDb));
    HostEcho([&] { soundController.UpdateSoundValue(volume); });
}

// The progress bar listens to this event and seeks the player directly, without sending the
// request over the network again.
void SingPanelManager::TrySkipFromClien(float progress) { OnProgressChange.Invoke(progress); }

UIStateData SingPanelManager::GetNowUIState() const {
    UIStateData d;
    d.soundState = soundButton.soundState;
    d.playState = playPause.soundState;
    // The snapshot carries whole semitones, so a key of -2.5 is published as -2.
    d.pitch = static_cast<int32_t>(std::trunc(pitchController.value));
    d.soundVolume = soundController.value;
    return d;
}

// The action hears changes only while this instance is the host, since HostEcho is what raises the
// event.
Event<UIStateData>::Id SingPanelManager::RegistEvent(std::function<void(UIStateData)> action) {
    return OnValueChange.Add(std::move(action));
}

// Changes the button alone; the player keeps its state because OnToggle is not raised.
void SingPanelManager::SetPlayState(int state) { playPause.UpdateState(state); }

void SingPanelManager::SetSoundState(int state) { soundButton.UpdateState(state); }

// Just stores the wish; the QR object follows at the next Init.
void SingPanelManager::SetQrState(bool state) { qrShow = state; }

// Hides Logo as well, which is why Init shows it again after this call.
void SingPanelManager::CloseOtherPannel() {
    subWaitPanel.SetActive(false);
    subOrderRoot.SetActive(false);
    pitchPanel.SetActive(false);
    Logo.SetActive(false);
}

void SingPanelManager::OpenSubOrderPanel() {
    CloseOtherPannel();
    if (subOrderInit) subOrderInit();
    subOrderRoot.SetActive(true);
}

void SingPanelManager::OpenSubWaitList() {
    CloseOtherPannel();
    subWaitPanel.SetActive(true);
}

void SingPanelManager::OpenSubSortList(const SortData& entry) {
    subSortSongs = SongDataManager::Instance()->GetSorgDataBySort(entry.sortType, entry.targetValue.view());
    subSortSongTitle = entry.targetValue.str() + kSortTitleSuffix;
    subSortSongPanel.SetActive(true);
}

void SingPanelManager::PitchPanelSwitch() {
    // Needed only when opening. It leaves pitchPanel inactive, so the toggle below still opens it.
    if (!pitchPanel.active) CloseOtherPannel();
    pitchPanel.SetActive(!pitchPanel.active);
    if (pitchPanel.active)
        pitchController.setter.OnOpen();
    else
        pitchController.setter.OnBack();
}

}  // namespace ktv
