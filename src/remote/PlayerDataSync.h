/*
 * Carries queue changes, sing requests and the playback position between the clients and the host.
 * Each public command method sends the descriptor of the same name from PlayerDataSyncCalls, and
 * the table filled by RegisterCalls leads an arriving call to its handler on the receiving object.
 * A descriptor's template argument fixes the payload type, so the sending method, the descriptor
 * and the registered handler have to change together. The object also links itself to its
 * BasicNetworkManager while it is the local player.
 */
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/SongData.h"
#include "remote/RemoteRecords.h"
#include "remote/net/NetCall.h"
#include "remote/net/NetObject.h"
#include "remote/net/SyncVar.h"

namespace ktv {

class NetCallTable;
class PlayerDataManager;

// The queue's networked component on every player object: commands that the host relays
// as broadcasts, the sing requests, the join transfer and the playback position.
class PlayerDataSync : public NetObject {
public:
    // The id given to videoProgress; a further SyncVar in this class needs a different number.
    static constexpr int32_t kVideoProgressValue = 1;

    PlayerDataSync();
    ~PlayerDataSync() override;

    // Every call of this component, for the one call table of the run.
    static void RegisterCalls(NetCallTable& table);

    // Null if no manager was assigned and the run has none yet, so callers test the result.
    PlayerDataManager* DataManager();

    // Commands (client -> server).
    void AddSongToWaitServerRpc(const SongDataMirror& song);
    // Also sent by the server's own handler, when a sing request arrives while the SingCanvas is
    // active.
    void AddSongToTopServerRpc(const SongDataMirror& song);
    // The index counts in the wait list as it stands when the broadcast arrives, which may differ
    // from the list the sender saw.
    void MoveSongToTopServerRpc(int32_t songIndex);
    void AddPageSongToWaitServerRpc(const SongListIDs& ids);
    void AddSongToFavServerRpc(const SongDataMirror& song);
    void AddPageSongToFavServerRpc(const SongListIDs& ids);
    void RemoveSongServerRpc(const RemoveSongDataMirror& record);
    void RemoveAllSongServerRpc(int32_t listIndex);
    void ClearNowDataServerRpc();
    // Leaves the choice to the server: to the top of the wait list while the SingCanvas is active,
    // otherwise a start. StarSingServerRpc asks for the start directly.
    void StartSingFromClientServerRPC(const SongDataMirror& song);
    void StarSingServerRpc(const SongDataMirror& song);
    void ClientSendData(const std::string& songDataJson);
    // Moves playback on the host as well as the shared position.
    void SetProgressServerRpc(float progress);

    // Local operations.
    void SendDataToServer(const SongData& data);
    void StartSingFromClient(const SongData& songData);
    // For the server side only: elsewhere it logs a warning and sends nothing. Without a
    // PlayerDataManager it returns silently.
    void SendSongListToClient(int32_t connection);
    void OnProgressChanged(float oldProgress, float newProgress);

    // Makes this object the manager's mPlayer, the link its queue and playback routes go through.
    void OnStartLocalPlayer() override;
    void OnStopClient() override;

    // Not owned. Assign it before the first DataManager() call, which otherwise fills in the run's
    // instance.
    PlayerDataManager* dataManager = nullptr;  // empty: the run's PlayerDataManager
    SyncVar<float> videoProgress;

private:
    // Called from both OnStopClient and the destructor, so the manager's mPlayer does not outlast
    // this object.
    void ForgetLink();
    // The handlers as they run where the call arrives.
    void OnAddSongToWaitServerRpc(const SongDataMirrorWire& song);
    void OnAddSongToTopServerRpc(const SongDataMirrorWire& song);
    void OnStartSingFromClientServerRPC(const SongDataMirrorWire& song);
    void OnStarSingServerRpc(const SongDataMirrorWire& song);
    // Does nothing on a server, which has started the song before sending this broadcast; a client
    // adds it to its played list.
    void OnStarSingClientRpc(const SongDataMirrorWire& song);
    void OnClientSendData(const std::string& songDataJson);
    void OnLoadSongListFromServer(const std::vector<SongListIDsWire>& lists);
    void OnSetProgressServerRpc(float progress);
};

// The calls, by the signature text their id is hashed from.
namespace PlayerDataSyncCalls {
// Any edit to a text, even to its spelling, gives the call another id, so both ends must carry the
// same text. The text names the plain type, such as SongDataMirror, while the template argument is
// the wire type that is really sent.
inline constexpr NetCall<SongDataMirrorWire> AddSongToWaitServerRpc{
    "System.Void PlayerDataSync::AddSongToWaitServerRpc(SongDataMirror)", CallKind::Command};
inline constexpr NetCall<SongDataMirrorWire> AddSongToWaitClientRpc{
    "System.Void PlayerDataSync::AddSongToWaitClientRpc(SongDataMirror)", CallKind::Broadcast};
inline constexpr NetCall<SongDataMirrorWire> AddSongToTopServerRpc{
    "System.Void PlayerDataSync::AddSongToTopServerRpc(SongDataMirror)", CallKind::Command};
inline constexpr NetCall<SongDataMirrorWire> AddSongToTopClientRpc{
    "System.Void PlayerDataSync::AddSongToTopClientRpc(SongDataMirror)", CallKind::Broadcast};
// System.Int32 in the text corresponds to int32_t here; the two have to describe the same payload.
inline constexpr NetCall<int32_t> MoveSongToTopServerRpc{
    "System.Void PlayerDataSync::MoveSongToTopServerRpc(System.Int32)", CallKind::Command};
inline constexpr NetCall<int32_t> MoveSongToTopClientRpc{
    "System.Void PlayerDataSync::MoveSongToTopClientRpc(System.Int32)", CallKind::Broadcast};
inline constexpr NetCall<SongListIDsWire> AddPageSongToWaitServerRpc{
    "System.Void PlayerDataSync::AddPageSongToWaitServerRpc(SongListIDs)", CallKind::Command};
inline constexpr NetCall<SongListIDsWire> AddPageSongToWaitClientRpc{
    "System.Void PlayerDataSync::AddPageSongToWaitClientRpc(SongListIDs)", CallKind::Broadcast};
inline constexpr NetCall<SongDataMirrorWire> AddSongToFavServerRpc{
    "System.Void PlayerDataSync::AddSongToFavServerRpc(SongDataMirror)", CallKind::Command};
inline constexpr NetCall<SongDataMirrorWire> AddSongToFavClientRpc{
    "System.Void PlayerDataSync::AddSongToFavClientRpc(SongDataMirror)", CallKind::Broadcast};
inline constexpr NetCall<SongListIDsWire> AddPageSongToFavServerRpc{
    "System.Void PlayerDataSync::AddPageSongToFavServerRpc(SongListIDs)", CallKind::Command};
inline constexpr NetCall<SongListIDsWire> AddPageSongToFavClientRpc{
    "System.Void PlayerDataSync::AddPageSongToFavClientRpc(SongListIDs)", CallKind::Broadcast};
inline constexpr NetCall<RemoveSongDataMirrorWire> RemoveSongServerRpc{
    "System.Void PlayerDataSync::RemoveSongServerRpc(RemoveSongDataMirror)", CallKind::Command};
inline constexpr NetCall<RemoveSongDataMirrorWire> RemoveSongClientRpc{
    "System.Void PlayerDataSync::RemoveSongClientRpc(RemoveSongDataMirror)", CallKind::Broadcast};
inline constexpr NetCall<int32_t> RemoveAllSongServerRpc{
    "System.Void PlayerDataSync::RemoveAllSongServerRpc(System.Int32)", CallKind::Command};
inline constexpr NetCall<int32_t> RemoveAllSongClientRpc{
    "System.Void PlayerDataSync::RemoveAllSongClientRpc(System.Int32)", CallKind::Broadcast};
// No template argument means no payload, so the registered handler takes only the object.
inline constexpr NetCall<> ClearNowDataServerRpc{"System.Void PlayerDataSync::ClearNowDataServerRpc()",
                                                 CallKind::Command};
inline constexpr NetCall<> ClearNowDataClientRpc{"System.Void PlayerDataSync::ClearNowDataClientRpc()",
                                                 CallKind::Broadcast};
inline constexpr NetCall<SongDataMirrorWire> StartSingFromClientServerRPC{
    "System.Void PlayerDataSync::StartSingFromClientServerRPC(SongDataMirror)", CallKind::Command};
inline constexpr NetCall<SongDataMirrorWire> StarSingServerRpc{
    "System.Void PlayerDataSync::StarSingServerRpc(SongDataMirror)", CallKind::Command};
inline constexpr NetCall<SongDataMirrorWire> StarSingClientRpc{
    "System.Void PlayerDataSync::StarSingClientRpc(SongDataMirror)", CallKind::Broadcast};
inline constexpr NetCall<std::string> ClientSendData{"System.Void PlayerDataSync::ClientSendData(System.String)",
                                                     CallKind::Command, true};
// The text lists the connection as a parameter, but it is not part of the payload: SendTargeted
// receives it separately, and only the lists are sent.
inline constexpr NetCall<std::vector<SongListIDsWire>> LoadSongListFromServer{
    "System.Void PlayerDataSync::LoadSongListFromServer(NetworkConnection,SongListIDs[])", CallKind::Targeted};
inline constexpr NetCall<float> SetProgressServerRpc{"System.Void PlayerDataSync::SetProgressServerRpc(System.Single)",
                                                     CallKind::Command};
}  // namespace PlayerDataSyncCalls

}  // namespace ktv
