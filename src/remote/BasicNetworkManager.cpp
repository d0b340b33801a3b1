/*
 * Connects the queue and the singing code to the network by passing their requests to the local
 * player object, a PlayerDataSync held in mPlayer. Until that object exists, requests are dropped.
 * Connection events go to the base class first and are then shown as toasts or logged. An instance
 * may run the server, be a client, or be both at once as the host, and several methods choose
 * their path by that combination.
 */
#include "remote/BasicNetworkManager.h"

#include "app/Log.h"
#include "remote/ConnectionManager.h"
#include "remote/PlayerDataSync.h"
#include "remote/RemotePanel.h"
#include "remote/net/NetCallTable.h"
#include "singing/GameManager.h"

namespace ktv {

BasicNetworkManager* BasicNetworkManager::singleton = nullptr;

namespace {
void Toast(const std::string& text) {
    // Without a GameManager the message is skipped, so network events can arrive before or after
    // its lifetime.
    if (GameManager* gm = GameManager::Instance()) gm->ToastMessage(text);
}
std::string Number(int32_t connection) { return std::to_string(connection); }
}  // namespace

std::shared_ptr<const NetCallTable> BasicNetworkManager::CallTable() {
    // Built once, on first use, and shared by all managers. The calls are registered before the
    // table becomes const, so nothing is added to it later.
    static const std::shared_ptr<const NetCallTable> table = [] {
        auto t = std::make_shared<NetCallTable>();
        PlayerDataSync::RegisterCalls(*t);
        RemotePanel::RegisterCalls(*t);
        return t;
    }();
    return table;
}

// CallTable is static, so it can be called here before this object's own members exist.
BasicNetworkManager::BasicNetworkManager(NetIo& io) : NetworkManager(io, CallTable()) {
    // The lambda keeps this pointer, so it must not run after the manager is gone. It reads queue
    // when a player is made, not now, which lets queue be set after construction but requires it
    // before the first player.
    playerFactory = [this](int32_t) {
        auto player = std::make_unique<PlayerDataSync>();
        player->dataManager = queue;
        return player;
    };
    if (!singleton) singleton = this;  // the run's manager; a test may add more
}

BasicNetworkManager::~BasicNetworkManager() {
    // Only the registered manager clears the pointer; destroying an additional one leaves it
    // alone.
    if (singleton == this) singleton = nullptr;
}

// Returns null after the warning, which is why callers test the result. A dropped request is
// neither stored nor repeated later.
PlayerDataSync* BasicNetworkManager::Link(const char* call) const {
    if (!mPlayer) Debug::LogWarning(std::string(call) + ": no local player object yet; dropped");
    return mPlayer;
}

// ---- events

void BasicNetworkManager::OnServerConnect(int32_t connection) {
    NetworkManager::OnServerConnect(connection);
    Toast("使用者編號" + Number(connection) + "已連線");
    Debug::Log("Client connected " + Number(connection));
}

void BasicNetworkManager::OnServerAddPlayer(int32_t connection) {
    NetworkManager::OnServerAddPlayer(connection);
    // Sent after the base class has handled the new player, so the lists go to a connection whose
    // player has been added.
    SendSongList(connection);
}

void BasicNetworkManager::OnServerDisconnect(int32_t connection) {
    NetworkManager::OnServerDisconnect(connection);
    Debug::Log("Client disconnected " + Number(connection));
    Toast("使用者編號" + Number(connection) + "已離線");
}

void BasicNetworkManager::OnServerError(int32_t connection, const std::string& message) {
    NetworkManager::OnServerError(connection, message);
}

void BasicNetworkManager::OnClientConnect() {
    // The server test has to come first: a host is also a connected client and would otherwise be
    // greeted as a guest. If neither holds, nothing happens, the base call included.
    if (IsServerActive()) {
        NetworkManager::OnClientConnect();
        Toast("未發現其他主機端，已啟動本地伺服器");
        Debug::Log("Host success");
    } else if (IsClientConnected()) {
        NetworkManager::OnClientConnect();
        Toast("使用者編號" + Number(ClientConnectionId()) + "已連線");
        // Told only on the joined-client path; a host starting up does not reach this line.
        if (connectionManager) connectionManager->OnClientConnectedCallbackMirror();
        Debug::Log("Client connected " + Number(ClientConnectionId()));
    }
}

void BasicNetworkManager::OnClientDisconnect() {
    NetworkManager::OnClientDisconnect();
    Toast("連線已中斷");
    if (connectionManager) connectionManager->OnClientDisconnectedCallbackMirror();
}

void BasicNetworkManager::OnClientError(const std::string& message) {
    NetworkManager::OnClientError(message);
    Toast("連線失敗，請確認輸入內容及網路連線狀況");
    Debug::Log(message);
}

// ---- join transfer and sing requests

void BasicNetworkManager::SendSongList(int32_t connection) {
    if (connection == ClientConnectionId()) return;  // the box's own connection has the lists
    // The local player object does the sending, and the connection number picks the receiver.
    if (PlayerDataSync* link = Link("SendSongList")) link->SendSongListToClient(connection);
}

void BasicNetworkManager::SendDataToServer(const SongData& data) {
    if (PlayerDataSync* link = Link("SendDataToServer")) link->SendDataToServer(data);
}

// ---- QueueLink

bool BasicNetworkManager::IsNetworkConnect() const { return IsServerActive() || IsClientConnected(); }

// This and the queue calls below only forward. PlayerDataManager returns right after calling them,
// so if Link drops one, the lists stay as they were.
void BasicNetworkManager::AddSongToWaitServerRpc(const SongDataMirror& song) {
    if (auto* l = Link("AddSongToWaitServerRpc")) l->AddSongToWaitServerRpc(song);
}
void BasicNetworkManager::AddPageSongToWaitServerRpc(const SongListIDs& ids) {
    if (auto* l = Link("AddPageSongToWaitServerRpc")) l->AddPageSongToWaitServerRpc(ids);
}
void BasicNetworkManager::AddSongToFavServerRpc(const SongDataMirror& song) {
    if (auto* l = Link("AddSongToFavServerRpc")) l->AddSongToFavServerRpc(song);
}
void BasicNetworkManager::AddPageSongToFavServerRpc(const SongListIDs& ids) {
    if (auto* l = Link("AddPageSongToFavServerRpc")) l->AddPageSongToFavServerRpc(ids);
}
void BasicNetworkManager::RemoveSongServerRpc(const RemoveSongDataMirror& record) {
    if (auto* l = Link("RemoveSongServerRpc")) l->RemoveSongServerRpc(record);
}
void BasicNetworkManager::RemoveAllSongServerRpc(int32_t listIndex) {
    if (auto* l = Link("RemoveAllSongServerRpc")) l->RemoveAllSongServerRpc(listIndex);
}
void BasicNetworkManager::MoveSongToTopServerRpc(int32_t songIndex) {
    if (auto* l = Link("MoveSongToTopServerRpc")) l->MoveSongToTopServerRpc(songIndex);
}
void BasicNetworkManager::ClearNowDataServerRpc() {
    if (auto* l = Link("ClearNowDataServerRpc")) l->ClearNowDataServerRpc();
}

// ---- SingNetwork

bool BasicNetworkManager::IsHost() const { return IsServerActive() && IsClientConnected(); }
// Server and client together make a host, a client alone is joined. A server without its own
// client is neither, though IsNetworkConnect is still true for it.
bool BasicNetworkManager::IsJoined() const { return IsClientConnected() && !IsServerActive(); }

void BasicNetworkManager::StarSingServerRpc(const SongDataMirror& song) {
    if (auto* l = Link("StarSingServerRpc")) l->StarSingServerRpc(song);
}
void BasicNetworkManager::StartSingFromClient(const SongData& song) {
    if (auto* l = Link("StartSingFromClient")) l->StartSingFromClient(song);
}
void BasicNetworkManager::PublishVideoProgress(float progress) {
    // Tests mPlayer directly instead of calling Link, so progress published before the player
    // exists is skipped without a warning each time.
    if (mPlayer) mPlayer->videoProgress.Set(progress);
}
// Passes the position on as a request through the player object, whereas PublishVideoProgress sets
// the value on that object itself.
void BasicNetworkManager::SetProgressServerRpc(float progress) {
    if (auto* l = Link("SetProgressServerRpc")) l->SetProgressServerRpc(progress);
}

}  // namespace ktv
