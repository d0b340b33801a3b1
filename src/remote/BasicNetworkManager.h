#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "catalogue/SongData.h"
#include "queue/QueueLink.h"
#include "remote/net/NetworkManager.h"
#include "singing/SingNetwork.h"

namespace ktv {

class ConnectionManager;
class PlayerDataManager;
class PlayerDataSync;

// The application's network manager: connection toasts and log lines, the join transfer
// for each arriving phone, and the queue's and playback's networked routes, which all go
// through the local link (this instance's own PlayerDataSync).
class BasicNetworkManager : public NetworkManager, public QueueLink, public SingNetwork {
public:
    BasicNetworkManager(NetIo& io);
    ~BasicNetworkManager() override;

    // Every call of the run, built once; a duplicate id stops the program here.
    static std::shared_ptr<const NetCallTable> CallTable();

    void SendSongList(int32_t connection);
    void SendDataToServer(const SongData& data);

    // QueueLink. Without a local link yet, a command is dropped with a log line.
    bool IsNetworkConnect() const override;
    void AddSongToWaitServerRpc(const SongDataMirror& song) override;
    void AddPageSongToWaitServerRpc(const SongListIDs& ids) override;
    void AddSongToFavServerRpc(const SongDataMirror& song) override;
    void AddPageSongToFavServerRpc(const SongListIDs& ids) override;
    void RemoveSongServerRpc(const RemoveSongDataMirror& record) override;
    void RemoveAllSongServerRpc(int32_t listIndex) override;
    void MoveSongToTopServerRpc(int32_t songIndex) override;
    void ClearNowDataServerRpc() override;

    // SingNetwork.
    bool IsHost() const override;
    bool IsJoined() const override;
    void StarSingServerRpc(const SongDataMirror& song) override;
    void StartSingFromClient(const SongData& song) override;
    bool HasNetworkPlayer() const override { return mPlayer != nullptr; }
    void PublishVideoProgress(float progress) override;
    void SetProgressServerRpc(float progress) override;

    static BasicNetworkManager* singleton;
    PlayerDataSync* mPlayer = nullptr;
    ConnectionManager* connectionManager = nullptr;
    // The queue the player objects of this manager apply changes to; empty: the run's.
    PlayerDataManager* queue = nullptr;

protected:
    void OnServerConnect(int32_t connection) override;
    void OnServerAddPlayer(int32_t connection) override;
    void OnServerDisconnect(int32_t connection) override;
    void OnServerError(int32_t connection, const std::string& message) override;
    void OnClientConnect() override;
    void OnClientDisconnect() override;
    void OnClientError(const std::string& message) override;

private:
    PlayerDataSync* Link(const char* call) const;
};

}  // namespace ktv
