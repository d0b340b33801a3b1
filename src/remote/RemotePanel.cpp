/*
 * Turns presses and changes on the panel's controls into commands to the server, and shows the
 * state that comes back. A control's event calls a method that only sends; the matching handler in
 * RegisterCalls runs on the server's copy and drives singPanel. State returns through
 * RefreshUIServerRpc, whose handler broadcasts the server's now fields, and OnRefreshUIClientRpc
 * puts them into each client's controls. The play, sound, pitch and volume controls send nothing
 * until Start has run; replay and stop are wired in the constructor.
 */
#include "remote/RemotePanel.h"

#include "remote/net/NetCallTable.h"
#include "singing/SingPanelManager.h"

namespace ktv {

namespace C = RemotePanelCalls;

RemotePanel::RemotePanel(Frame& frame, FocusModel& focus, SingPanelManager* singPanelManager)
    : singPanel(singPanelManager),
      openAnimation(frame, "Open", 0.3),
      soundButton(focus, "remote"),
      playPause(focus, "remote"),
      replayButton(focus, "remote/replay"),
      stopButton(focus, "remote/stop"),
      pitchController(focus, "remote") {
    // Points into singPanel, so it is valid only while that object lives.
    if (singPanel) videoProgressBar = &singPanel->videoProgressBar;
    replayButton.OnSubmit.Add([this] { PressReplay(); });
    stopButton.OnSubmit.Add([this] { PressStopSing(); });
}

RemotePanel::~RemotePanel() {
    // Without Start there are no subscriptions to undo, and the ids are still 0.
    if (!m_started) return;
    playPause.OnToggle.Remove(m_playToggle);
    soundButton.OnToggle.Remove(m_soundToggle);
    pitchController.OnValueChange.Remove(m_pitchValue);
    soundController.OnSoundValueChange.Remove(m_soundValue);
    // singPanel is not owned, and its event holds a lambda with this panel's address, so the
    // listener must go now. singPanel must therefore still be alive here.
    if (singPanel) singPanel->OnValueChange.Remove(m_stateListener);
}

void RemotePanel::Start() {
    // A second run would subscribe everything twice, and the first ids would be lost to the
    // destructor.
    if (m_started) return;
    m_started = true;
    m_playToggle = playPause.OnToggle.Add([this](int state) { SwitchSongPlayStateServerRPC(state); });
    m_soundToggle = soundButton.OnToggle.Add([this](int state) { SwitchSoundStateServerRPC(state); });
    m_pitchValue = pitchController.OnValueChange.Add([this](float v) { AdjustPitchServerRpc(v); });
    m_soundValue = soundController.OnSoundValueChange.Add([this](float v) { AdjustSoundServerRpc(v); });
    if (singPanel) m_stateListener = singPanel->RegistEvent([this](UIStateData data) { OnServerValueChange(data); });
}

void RemotePanel::SwitchSongPlayStateServerRPC(int32_t nowPlayState) {
    SendCommand(C::SwitchSongPlayStateServerRPC, nowPlayState);
}
void RemotePanel::SwitchSoundStateServerRPC(int32_t nowState) { SendCommand(C::SwitchSoundStateServerRPC, nowState); }
void RemotePanel::AdjustPitchServerRpc(float semitones) { SendCommand(C::AdjustPitchServerRpc, semitones); }
void RemotePanel::AdjustSoundServerRpc(float volume) { SendCommand(C::AdjustSoundServerRpc, volume); }
void RemotePanel::ReplayServerRpc() { SendCommand(C::ReplayServerRpc); }
void RemotePanel::StopSingServerRpc() { SendCommand(C::StopSingServerRpc); }
void RemotePanel::RefreshUIServerRpc() { SendCommand(C::RefreshUIServerRpc); }

void RemotePanel::OnServerValueChange(UIStateData data) {
    // Stored before the request: the refresh handler broadcasts these fields, so asking first
    // could send out the old values.
    nowSoundState = data.soundState;
    nowPlayState = data.playState;
    nowPitch = data.pitch;
    nowSound = data.soundVolume;
    RefreshUIServerRpc();
}

void RemotePanel::OpenPanel() {
    RefreshUIServerRpc();
    openAnimation.PlayForward();
    canvasGroup.interactable = true;
    canvasGroup.blocksRaycasts = true;
}

void RemotePanel::BackButton() {
    openAnimation.PlayBackwards();
    canvasGroup.interactable = false;
    canvasGroup.blocksRaycasts = false;
}

void RemotePanel::OnRefreshUIClientRpc(int32_t soundState, int32_t playState, int32_t pitch, float sound) {
    nowSoundState = soundState;
    nowPlayState = playState;
    // Showing a state must not send it back: these update the controls without their events.
    soundButton.UpdateState(soundState);
    playPause.UpdateState(playState);
    pitchController.UpdatePitchValue(static_cast<float>(pitch));
    soundController.UpdateSoundValue(sound);
}

// Runs once for each table: a second pass would meet the same ids, and Add would abort.
void RemotePanel::RegisterCalls(NetCallTable& t) {
    using P = RemotePanel;
    // Without a singPanel the command changes nothing, but the broadcast still goes out. It
    // carries no state; its handler further down asks for a refresh.
    t.Add<P>(C::SwitchSongPlayStateServerRPC, [](P& p, const int32_t& state) {
        if (p.singPanel) p.singPanel->SwitchSongPlayState(state);
        p.SendBroadcast(C::SwitchSongPlayStateClientRpc);
    });
    t.Add<P>(C::SwitchSoundStateServerRPC, [](P& p, const int32_t& state) {
        if (p.singPanel) p.singPanel->SwitchAudioSource(state);
        p.SendBroadcast(C::SwitchSoundClientRpc);
    });
    // Unlike the two switches, this broadcasts nothing itself: a new pitch reaches the clients
    // when singPanel reports it to OnServerValueChange. The volume below works the same way.
    t.Add<P>(C::AdjustPitchServerRpc, [](P& p, const float& v) {
        if (p.singPanel) p.singPanel->PitchAdjustRemote(v);
    });
    t.Add<P>(C::AdjustSoundServerRpc, [](P& p, const float& v) {
        if (p.singPanel) p.singPanel->SoundAdjustRemote(v);
    });
    t.Add<P>(C::ReplayServerRpc, [](P& p) {
        if (p.singPanel) p.singPanel->ReplaySong();
    });
    t.Add<P>(C::StopSingServerRpc, [](P& p) {
        if (p.singPanel) p.singPanel->StopSing();
    });
    // The answer is a broadcast, so one client's request refreshes every client.
    t.Add<P>(C::RefreshUIServerRpc, [](P& p) {
        p.SendBroadcast(C::RefreshUIClientRpc, p.nowSoundState, p.nowPlayState, p.nowPitch, p.nowSound);
    });
    // Three of the four arguments are int32_t, so swapping two of them would compile and show the
    // wrong state. The order must match the broadcast above.
    t.Add<P>(C::RefreshUIClientRpc,
             [](P& p, const int32_t& soundState, const int32_t& playState, const int32_t& pitch, const float& sound) {
                 p.OnRefreshUIClientRpc(soundState, playState, pitch, sound);
             });
    t.Add<P>(C::SwitchSongPlayStateClientRpc, [](P& p) { p.RefreshUIServerRpc(); });
    t.Add<P>(C::SwitchSoundClientRpc, [](P& p) { p.RefreshUIServerRpc(); });
}

}  // namespace ktv
