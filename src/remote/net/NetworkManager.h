#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/ConnectionBudget.h"
#include "remote/net/NetMessage.h"
#include "remote/net/NetObject.h"
#include "remote/net/PeerProtocol.h"
#include "remote/net/Replication.h"

namespace ktv {

class NetIo;
class NetCallTable;
class TcpPeer;

// The network manager: server, client, or host (a server plus this instance's own client
// in process, as connection 0). Remote connections are numbered from 1 in order of arrival;
// a number is never given out twice by one manager. Every connection gets a player object
// made by playerFactory, known on every instance; scene objects are registered with fixed
// ids. All work happens on the main thread, inside the frame's network poll. What is sent
// about the objects comes from Replication, whether an incoming call runs from CallDispatch,
// the handshake and framing from PeerProtocol: this class carries them out on the sockets.
//
// Events are virtual methods; the base implementation is the library's own handling, so an
// override calls it first. Disconnect events fire whenever a connected link ends, also when
// this side stops it (Stopping() is true then). A client whose connection fails before the
// handshake gets OnClientError only; once connected, the end of the link is OnClientDisconnect.
class NetworkManager {
public:
    static constexpr int32_t kLocalConnection = 0;
    static constexpr uint16_t kDiscoveryPort = 7778;  // UDP discovery: never the transport port
    static constexpr size_t kDefaultMaxSendQueueBytes = 4 * 1024 * 1024;
    static constexpr size_t kDefaultMaxConnections = 64;

    NetworkManager(NetIo& io, std::shared_ptr<const NetCallTable> calls);
    virtual ~NetworkManager();
    NetworkManager(const NetworkManager&) = delete;
    NetworkManager& operator=(const NetworkManager&) = delete;

    // Scene settings, read when a server or client starts.
    std::string networkAddress = "127.0.0.1";  // the host a client joins (dotted IPv4)
    uint16_t port = 7777;                       // the transport port; 0 lets the server pick one
    std::string listenAddress = "0.0.0.0";
    bool autoCreatePlayer = true;
    std::function<std::unique_ptr<NetObject>(int32_t connection)> playerFactory;  // null: a bare NetObject
    size_t maxSendQueueBytes = kDefaultMaxSendQueueBytes;
    double connectTimeout = 10;    // seconds of frame time
    double handshakeTimeout = 10;  // seconds of frame time
    // Seconds of frame time a frame may take to arrive once its first byte has: a peer that
    // trickles a frame is closed. Quiet time between frames does not count.
    double frameTimeout = 15;
    // Protocol errors (unknown calls, calls of the wrong role, arguments that do not decode,
    // messages only a server sends) a connection may make; the one reaching it closes it.
    int maxProtocolErrors = PeerProtocol::kMaxProtocolErrors;
    // Connections one peer address may hold at once (a phone needs one); 0: no limit.
    // Loopback peers, on this device itself, are not counted.
    size_t maxConnectionsPerAddress = 8;
    int32_t protocolVersion = PeerProtocol::kVersion;

    // The places this server's connections take (one from accepting a peer until it goes),
    // shared with the run's other servers; null: a budget of its own, kDefaultMaxConnections
    // places. A peer accepted when no place is free gets a welcome that says the server is
    // full, and is closed. Set before the server starts; the budget must outlive the server.
    void SetConnectionBudget(ConnectionBudget* budget);
    const ConnectionBudget& Budget() const { return *m_budget; }

    bool StartHost();
    bool StartServer();
    bool StartClient();
    void StopHost();
    void StopServer();
    void StopClient();

    bool IsServerActive() const { return m_serverActive; }
    bool IsClientActive() const { return m_clientActive; }        // started: connecting or connected
    bool IsClientConnected() const { return m_clientConnected; }  // the handshake is done
    bool IsHost() const { return m_serverActive && m_localClient; }
    bool Stopping() const { return m_stopping > 0; }
    // This client's number as the server gave it (0 for the host's own); -1 when not connected.
    int32_t ClientConnectionId() const { return m_clientId; }
    uint16_t ServerPort() const { return m_boundPort; }
    // Connections past the handshake, the host's own included, in number order.
    std::vector<int32_t> ServerConnections() const;

    bool RegisterSceneObject(NetObject& object, uint32_t sceneId);
    void UnregisterSceneObject(NetObject& object);
    NetObject* FindObject(uint32_t objectId) const;
    NetObject* PlayerObject(int32_t connection) const;
    NetObject* LocalPlayer() const;
    std::vector<NetObject*> PlayerObjects() const;  // in object id order

    const NetCallTable& Calls() const { return *m_calls; }

protected:
    virtual void OnServerConnect(int32_t connection);
    virtual void OnServerAddPlayer(int32_t connection);   // creates and spawns the player object
    virtual void OnServerDisconnect(int32_t connection);  // destroys its player object
    virtual void OnServerError(int32_t connection, const std::string& message);
    virtual void OnClientConnect();
    virtual void OnClientDisconnect();
    virtual void OnClientError(const std::string& message);
    virtual void OnStartServer() {}
    virtual void OnStopServer() {}
    virtual void OnStartClient() {}
    virtual void OnStopClient() {}
    virtual void OnStartHost() {}
    virtual void OnStopHost() {}

private:
    friend class NetObject;
    struct Impl;

    void SendCall(NetObject& object, const NetCallInfo& call, int32_t target, std::vector<uint8_t> args);
    void ForgetObject(NetObject& object);

    bool ConnectionReady(int32_t connection) const;
    std::vector<int32_t> ReadyRemoteConnections() const;
    void ServerSend(int32_t connection, const NetMessage& message);
    void ServerSendFrame(int32_t connection, const std::vector<uint8_t>& frame);
    void ClientSend(const NetMessage& message);

    void DoAccept();
    void DeferWrites(TcpPeer& peer);
    void FlushWrites();  // once per frame: one write per peer for all it was sent
    void Refuse(std::shared_ptr<TcpPeer> peer, const std::string& why);
    void Linger(std::shared_ptr<TcpPeer> peer);
    void OnServerData(int32_t connection, std::span<const uint8_t> bytes);
    void OnServerClosed(int32_t connection, const std::string& reason);
    void DropConnection(int32_t connection, const std::string& reason, bool flush);
    void SendWorldState(int32_t connection);
    // True when the message is a protocol error of the peer (counted against its connection).
    bool HandleServerMessage(int32_t connection, NetMessage& message);
    void ServerLog(int32_t connection, bool error, const std::string& text);

    void OnClientData(uint64_t generation, std::span<const uint8_t> bytes);
    void OnClientClosed(uint64_t generation, const std::string& reason);
    void ClientFailed(const std::string& reason);
    void ClientLost(const std::string& reason);
    void ShutdownClientTransport();
    void HandleClientMessage(NetMessage& message);

    void DestroyObject(uint32_t objectId);
    void StopLocalClientObjects();
    void AfterPoll();
    void DrainLocal();
    void FlushValues();
    void CheckTimeouts(double dt);

    NetIo& m_io;
    std::shared_ptr<const NetCallTable> m_calls;
    ConnectionBudget m_ownBudget{kDefaultMaxConnections};
    ConnectionBudget* m_budget = &m_ownBudget;
    double m_now = 0;  // frame time since this manager was made
    std::shared_ptr<Impl> m_impl;
    uint64_t m_afterPollId = 0;
    uint64_t m_frameEndId = 0;

    bool m_serverActive = false;
    bool m_clientActive = false;
    bool m_clientConnected = false;
    bool m_localClient = false;  // host mode: the client is in process
    int m_stopping = 0;
    int32_t m_clientId = -1;
    int32_t m_nextConnectionId = 1;
    uint16_t m_boundPort = 0;

    Replication m_replication{this};
    std::vector<std::unique_ptr<NetObject>> m_graveyard;  // freed after the poll: a handler may be running on one
    std::deque<NetMessage> m_toLocalServer;
    std::deque<NetMessage> m_toLocalClient;
};

}  // namespace ktv
