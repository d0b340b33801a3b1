/*
 * Declares the panel and the descriptions of its remote calls. A method named for a server call
 * sends the description of the same name in RemotePanelCalls, and RegisterCalls binds each
 * description to a handler, so a new call needs all three: a sender, a description and a handler.
 * A panel is built, then started, and its destructor undoes what Start subscribed.
 */
#pragma once
#include <cstdint>

#include "app/Event.h"
#include "ui/kit/Selectable.h"
#include "ui/kit/TweenAnimation.h"
#include "ui/kit/UiState.h"
#include "remote/net/NetCall.h"
#include "remote/net/NetObject.h"
#include "singing/PitchPanel.h"
#include "singing/PlayPauseButton.h"
#include "singing/SoundButton.h"
#include "singing/SoundPanel.h"
#include "singing/UIStateData.h"

namespace ktv {

class FocusModel;
class Frame;
class NetCallTable;
class SingPanelManager;
class UIVideoProgressBar;

// The phone's remote for the song playing on the box: a scene object on every instance whose
// controls send commands to the box, and which shows the state the box publishes.
class RemotePanel : public NetObject {
public:
    static constexpr uint32_t kSceneId = 1;

    RemotePanel(Frame& frame, FocusModel& focus, SingPanelManager* singPanel);
    ~RemotePanel() override;

    static void RegisterCalls(NetCallTable& table);

    // Subscribes the controls to their commands and the box's state to OnServerValueChange.
    void Start();

    // These methods only send; the effect comes from the handlers in RegisterCalls, on the
    // server's copy of the panel.
    void SwitchSongPlayStateServerRPC(int32_t nowPlayState);
    void SwitchSoundStateServerRPC(int32_t nowState);
    void AdjustPitchServerRpc(float semitones);
    void AdjustSoundServerRpc(float volume);
    void ReplayServerRpc();
    void StopSingServerRpc();
    void RefreshUIServerRpc();

    void PressReplay() { ReplayServerRpc(); }
    void PressStopSing() { StopSingServerRpc(); }
    // Start subscribes this only when there is a singPanel, so a panel without one relies on the
    // broadcasts for its state.
    void OnServerValueChange(UIStateData data);
    void OpenPanel();
    void BackButton();

    // Not owned and may be null, so each use checks it first. Once Start has run, it must outlive
    // the panel.
    SingPanelManager* singPanel;
    TweenAnimation openAnimation;
    SoundButton soundButton;
    PlayPauseButton playPause;
    Selectable replayButton;
    Selectable stopButton;
    PitchPanel pitchController;
    SoundPanel soundController;
    // Stays null when there is no singPanel.
    UIVideoProgressBar* videoProgressBar = nullptr;  // the singing screen's bar: it seeks through the host
    // Takes no input until OpenPanel turns it on.
    UiGroup canvasGroup{false, false, 1.0f};
    // On the server's copy these four are what a refresh broadcasts: zeros until singPanel first
    // reports a state.
    int32_t nowSoundState = 0;
    int32_t nowPlayState = 0;
    int32_t nowPitch = 0;
    float nowSound = 0;

private:
    void OnRefreshUIClientRpc(int32_t soundState, int32_t playState, int32_t pitch, float sound);

    // Keeps Start from subscribing twice, and tells the destructor whether the ids below are in
    // use.
    bool m_started = false;
    uint64_t m_stateListener = 0;
    Event<int>::Id m_playToggle = 0;
    Event<int>::Id m_soundToggle = 0;
    Event<float>::Id m_pitchValue = 0;
    Event<float>::Id m_soundValue = 0;
};

namespace RemotePanelCalls {
// The call's id is a hash of this exact text, so both ends need the same spelling: turning RPC
// into Rpc gives another id, which the peer drops as unknown. The compiler does not compare the
// text with the template arguments, and it is the template arguments that decide how the bytes are
// read.
inline constexpr NetCall<int32_t> SwitchSongPlayStateServerRPC{
    "System.Void RemotePanel::SwitchSongPlayStateServerRPC(System.Int32)", CallKind::Command};
inline constexpr NetCall<int32_t> SwitchSoundStateServerRPC{
    "System.Void RemotePanel::SwitchSoundStateServerRPC(System.Int32)", CallKind::Command};
inline constexpr NetCall<float> AdjustPitchServerRpc{"System.Void RemotePanel::AdjustPitchServerRpc(System.Single)",
                                                     CallKind::Command};
inline constexpr NetCall<float> AdjustSoundServerRpc{"System.Void RemotePanel::AdjustSoundServerRpc(System.Single)",
                                                     CallKind::Command};
inline constexpr NetCall<> ReplayServerRpc{"System.Void RemotePanel::ReplayServerRpc()", CallKind::Command};
inline constexpr NetCall<> StopSingServerRpc{"System.Void RemotePanel::StopSingServerRpc()", CallKind::Command};
inline constexpr NetCall<> RefreshUIServerRpc{"System.Void RemotePanel::RefreshUIServerRpc()", CallKind::Command};
// The arguments are sound state, play state, pitch and volume, in that order.
inline constexpr NetCall<int32_t, int32_t, int32_t, float> RefreshUIClientRpc{
    "System.Void RemotePanel::RefreshUIClientRpc(System.Int32,System.Int32,System.Int32,System.Single)",
    CallKind::Broadcast};
// Has no arguments: it only prompts each client to ask for a refresh, which brings the values.
inline constexpr NetCall<> SwitchSongPlayStateClientRpc{"System.Void RemotePanel::SwitchSongPlayStateClientRpc()",
                                                        CallKind::Broadcast};
inline constexpr NetCall<> SwitchSoundClientRpc{"System.Void RemotePanel::SwitchSoundClientRpc()",
                                                CallKind::Broadcast};
}  // namespace RemotePanelCalls

}  // namespace ktv
