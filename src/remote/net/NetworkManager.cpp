/*
 * Runs the server, the client or both in one process over asio sockets, and carries calls, object
 * spawns and value updates between them. Bytes from a peer go through its PeerProtocol, which
 * yields replies, messages and errors; messages then go to CallDispatch or Replication. A host's
 * own client has no socket: its messages wait in two queues that DrainLocal empties after each
 * poll. Handlers may stop the manager or drop a connection at many points, so state is looked up
 * again after events, and generation numbers mark callbacks of an earlier server or client as
 * stale.
 */
#include "remote/net/NetworkManager.h"

#include <cstdio>
#include <optional>

#include <asio.hpp>

#include "app/Log.h"
#include "remote/net/AcceptBackoff.h"
#include "remote/net/CallDispatch.h"
#include "remote/net/NetCallTable.h"
#include "remote/net/LogLimiter.h"
#include "remote/net/NetIo.h"
#include "remote/net/TcpPeer.h"

namespace ktv {

namespace {

// A local exchange that keeps answering itself (a handler that sends on every arrival) must
// not hold the frame: the rest waits for the next one.
constexpr size_t kLocalMessagesPerFrame = 10000;
// A closed or refused peer may finish reading for this long (frame time) before it is cut;
// at most this many wait at once.
constexpr double kLingerSeconds = 2;
// When the list is full, Linger closes the oldest peer to make room, so the 65th entry pushes out
// the first.
constexpr size_t kMaxLingering = 64;

// A connection counted against its peer's address, uncounted when the connection goes.
struct AddressPlace {
    // Null means that this connection is not counted, as for loopback peers and for a place that
    // was moved from.
    std::map<std::string, size_t>* counts = nullptr;
    std::string address;
    AddressPlace() = default;
    AddressPlace(std::map<std::string, size_t>* c, std::string a) : counts(c), address(std::move(a)) {
        if (counts) ++(*counts)[address];
    }
    // The source gives up its pointer, so one connection is uncounted once however often its place
    // is moved.
    AddressPlace(AddressPlace&& o) noexcept : counts(o.counts), address(std::move(o.address)) { o.counts = nullptr; }
    AddressPlace& operator=(AddressPlace&&) = delete;
    ~AddressPlace() {
        if (!counts) return;
        auto it = counts->find(address);
        // An address leaves the map with its last connection, so the map holds no zero entries and
        // does not grow with every address that ever connected.
        if (it != counts->end() && --it->second == 0) counts->erase(it);
    }
};

// A connection's place in the budget, given back when the connection goes.
struct BudgetPlace {
    ConnectionBudget* budget = nullptr;
    BudgetPlace() = default;
    // Takes over a place that TryAcquire has already taken; it does not acquire one itself, though
    // the destructor releases it.
    explicit BudgetPlace(ConnectionBudget* b) : budget(b) {}
    BudgetPlace(BudgetPlace&& o) noexcept : budget(o.budget) { o.budget = nullptr; }
    BudgetPlace& operator=(BudgetPlace&& o) noexcept {
        if (this != &o) {
            // The place held so far is given back before the other one is taken over; otherwise it
            // would stay occupied in the budget.
            if (budget) budget->Release();
            budget = o.budget;
            o.budget = nullptr;
        }
        return *this;
    }
    ~BudgetPlace() {
        if (budget) budget->Release();
    }
};

std::string Conn(int32_t connection) { return "connection " + std::to_string(connection); }

// %g drops trailing zeros: 10 gives "10" and 2.5 gives "2.5", where std::to_string would give
// "10.000000".
std::string FrameLate(double limit) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", limit);
    return std::string("a frame was not complete within ") + seconds + " s";
}

// A counter and not a flag, because stops nest: StopServer on a host calls StopClient, which
// raises it to 2, and it must not read as finished when the inner one returns.
struct StoppingScope {
    int& counter;
    explicit StoppingScope(int& c) : counter(c) { ++counter; }
    ~StoppingScope() { --counter; }
};

// The frame bytes of a message, or nothing (and a log line) when it is over the frame size
// the peer would refuse.
std::optional<std::vector<uint8_t>> FrameFor(const NetMessage& message) {
    std::vector<uint8_t> payload = message.Encode();
    // The limit is on the payload before FrameCodec wraps it; a payload of exactly kMaxFrameSize
    // still goes out.
    if (payload.size() > FrameCodec::kMaxFrameSize) {
        Debug::LogError(std::string("A ") + NetMessageKindName(message.kind) + " message of " +
                        std::to_string(payload.size()) + " bytes is over the frame size: not sent");
        return std::nullopt;
    }
    return FrameCodec::Encode(payload);
}

}  // namespace

// The socket state, held by a shared_ptr of the manager. Handlers keep a weak_ptr to it, and when
// that has expired the manager is gone and they must not touch their captured this.
struct NetworkManager::Impl {
    explicit Impl(asio::io_context& context) : context(context), acceptor(context) {}

    struct Connection {
        int32_t id;
        std::shared_ptr<TcpPeer> peer;
        PeerProtocol protocol;
        // Set when the handshake completes. Until then the connection gets no messages through
        // ServerSendFrame and causes no connect or disconnect event.
        bool ready = false;
        double age = 0;  // frame time since accepted, for the handshake timeout
        BudgetPlace place;
        AddressPlace fromAddress;
    };

    asio::io_context& context;
    asio::ip::tcp::acceptor acceptor;
    // Raised on each start and stop of the server, so an accept handler left over from an earlier
    // run sees a different number and returns.
    uint64_t serverGeneration = 0;
    // Must stay declared before connections: members are destroyed in reverse order, and each
    // AddressPlace in there still points into this map.
    std::map<std::string, size_t> perAddress;    // connections by peer address (not loopback)
    std::map<int32_t, Connection> connections;  // remote ones, before and after the handshake
    std::vector<std::pair<std::shared_ptr<TcpPeer>, double>> lingering;  // closing peers, with their age
    std::vector<std::weak_ptr<TcpPeer>> unflushed;  // peers sent something since the last flush
    // True while an async_accept is outstanding; CheckTimeouts reads it so as not to start a
    // second one.
    bool acceptArmed = false;
    double acceptResumeAt = -1;  // frame time of the next accept after a pause; -1: none pending
    AcceptBackoff acceptBackoff;
    LogLimiter protocolLog{10, 10.0};  // protocol errors of every connection together
    LogLimiter refusedLog{5, 10.0};

    uint64_t clientGeneration = 0;
    // Set only while the TCP connect is pending; CheckTimeouts takes it as the sign that
    // connectTimeout applies and not handshakeTimeout.
    std::unique_ptr<asio::ip::tcp::socket> connecting;
    std::shared_ptr<TcpPeer> clientPeer;
    std::optional<PeerProtocol> clientProtocol;
    double clientAge = 0;  // frame time since connecting started or the stream opened
};

NetworkManager::NetworkManager(NetIo& io, std::shared_ptr<const NetCallTable> calls)
    : m_io(io), m_calls(std::move(calls)), m_impl(std::make_shared<Impl>(io.Context())) {
    // A missing table becomes an empty one, since the message handlers dereference m_calls without
    // a test.
    if (!m_calls) m_calls = std::make_shared<NetCallTable>();
    m_afterPollId = m_io.afterPoll.Add([this] { AfterPoll(); });
    // What the frame's updates sent (a phone's command, a control's change) leaves at the end
    // of that frame, not after the next frame's poll.
    m_frameEndId = m_io.GetFrame().AddFrameEnd([this] {
        // Values first, so the frames they produce leave with the same FlushWrites.
        FlushValues();
        FlushWrites();
    });
}

// Both callbacks capture this and are removed first. The rest closes the transport directly,
// without the Stop functions, because those would raise events.
NetworkManager::~NetworkManager() {
    m_io.afterPoll.Remove(m_afterPollId);
    m_io.GetFrame().Remove(m_frameEndId);
    // No events from here on: the derived part is already gone.
    for (auto& [id, c] : m_impl->connections) c.peer->Close();
    // Destroying the entries gives their places back to the budget, which therefore has to be
    // alive at this point.
    m_impl->connections.clear();
    for (auto& [peer, age] : m_impl->lingering) peer->Close();
    m_impl->lingering.clear();
    if (m_impl->clientPeer) m_impl->clientPeer->Close();
    asio::error_code ec;
    // The overload with an error code is used so that a failing close cannot throw out of a
    // destructor.
    m_impl->acceptor.close(ec);
    if (m_impl->connecting) m_impl->connecting->close(ec);
    m_replication.DetachAll();
    m_graveyard.clear();
}

// ---- starting and stopping

void NetworkManager::SetConnectionBudget(ConnectionBudget* budget) {
    if (m_serverActive) {
        Debug::LogWarning("The connection budget changes only while no server runs: kept");
        return;
    }
    // Null goes back to the manager's own budget, so m_budget can be used without a null test.
    m_budget = budget ? budget : &m_ownBudget;
}

// Returns false in every case where no server was started. Of these, the port clash and the socket
// failures also reach OnServerError, with -1 as there is no connection to name; the refusals
// because something already runs are just logged.
bool NetworkManager::StartServer() {
    if (m_serverActive) {
        Debug::LogWarning("Server already running");
        return false;
    }
    if (m_clientActive && !m_localClient) {
        Debug::LogWarning("A client runs here: server not started");
        return false;
    }
    if (port == kDiscoveryPort) {
        Debug::LogError("Transport port " + std::to_string(port) + " is the discovery port: server not started");
        OnServerError(-1, "transport port equals the discovery port");
        return false;
    }
    asio::error_code ec;
    auto address = asio::ip::make_address(listenAddress, ec);
    std::string failure;
    if (ec) {
        failure = "bad listen address \"" + listenAddress + "\"";
    } else {
        asio::ip::tcp::endpoint endpoint(address, port);
        auto& acceptor = m_impl->acceptor;
        // Each step runs only if the ones before it succeeded, so ec keeps the first error and the
        // message below names the real cause.
        acceptor.open(endpoint.protocol(), ec);
        // A restarted host must get its port back while old connections sit in TIME_WAIT.
        if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) acceptor.bind(endpoint, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        // Read back from the socket, because with port 0 the system picks a free port and the
        // configured number would not tell which.
        if (!ec) m_boundPort = acceptor.local_endpoint(ec).port();
        if (ec) {
            failure = "cannot listen on " + listenAddress + ":" + std::to_string(port) + ": " + ec.message();
            asio::error_code ignored;
            // Leaves the acceptor closed, so that a later StartServer can open it again; opening
            // an open acceptor is an error.
            acceptor.close(ignored);
        }
    }
    if (!failure.empty()) {
        Debug::LogError("Server not started: " + failure);
        OnServerError(-1, failure);
        return false;
    }
    m_serverActive = true;
    ++m_impl->serverGeneration;
    m_impl->acceptResumeAt = -1;
    Debug::Log("Server listening on " + listenAddress + ":" + std::to_string(m_boundPort));
    // The server is active and accepting is armed before the event, so OnStartServer may already
    // use or stop it.
    DoAccept();
    OnStartServer();
    return true;
}

// Starts the server and then marks its client connected at once, with no handshake. OnStartServer
// runs inside StartServer, so at that moment the local client does not exist yet.
bool NetworkManager::StartHost() {
    if (m_serverActive || m_clientActive) {
        Debug::LogWarning("Already networked: host not started");
        return false;
    }
    if (!StartServer()) return false;
    m_localClient = true;
    m_clientActive = true;
    m_clientConnected = true;
    m_clientId = kLocalConnection;
    OnStartHost();
    OnStartClient();
    // The host's own connection arrives as any other does, without a socket.
    OnServerConnect(kLocalConnection);
    // Asked again before each step, because an event just raised may have stopped the host; the
    // remaining steps would then act on a client that is gone.
    if (m_localClient) OnClientConnect();
    if (m_localClient && autoCreatePlayer) OnServerAddPlayer(kLocalConnection);
    return true;
}

// True means that an attempt has begun, not that it worked. The outcome comes later from the poll,
// as OnClientConnect, or as OnClientError followed by OnStopClient.
bool NetworkManager::StartClient() {
    if (m_clientActive) {
        Debug::LogWarning("Client already running");
        return false;
    }
    if (m_serverActive) {
        Debug::LogWarning("A server runs here: a client of its own starts with the host");
        return false;
    }
    m_clientActive = true;
    m_clientConnected = false;
    m_clientId = -1;
    // Each attempt gets a number of its own, and its handlers compare it, so a late result of a
    // cancelled join cannot disturb the next one.
    uint64_t generation = ++m_impl->clientGeneration;
    m_impl->clientAge = 0;
    OnStartClient();
    std::weak_ptr<Impl> life = m_impl;
    asio::error_code ec;
    // Accepts a dotted IPv4 address and nothing else; host names are not resolved here.
    auto address = asio::ip::make_address_v4(networkAddress, ec);
    if (ec) {
        // Reported from the poll like every other outcome of a join.
        std::string reason = "bad address \"" + networkAddress + "\"";
        asio::post(m_impl->context, [this, life, generation, reason] {
            if (life.expired() || generation != m_impl->clientGeneration || !m_clientActive) return;
            ClientFailed(reason);
        });
        return true;
    }
    Debug::Log("Joining " + networkAddress + ":" + std::to_string(port));
    m_impl->connecting = std::make_unique<asio::ip::tcp::socket>(m_impl->context);
    m_impl->connecting->async_connect(
        asio::ip::tcp::endpoint(address, port), [this, life, generation](const asio::error_code& error) {
            // The life test has to come first: once it has expired, reading m_impl through this
            // would already be invalid.
            if (life.expired() || generation != m_impl->clientGeneration || !m_impl->connecting) return;
            if (error) {
                ClientFailed(error.message());
                return;
            }
            auto peer = std::make_shared<TcpPeer>(std::move(*m_impl->connecting), maxSendQueueBytes);
            DeferWrites(*peer);
            // The socket now belongs to the peer. Clearing this and the age starts the second
            // phase, in which handshakeTimeout counts from zero.
            m_impl->connecting.reset();
            m_impl->clientPeer = peer;
            m_impl->clientProtocol.emplace(PeerProtocol::Side::Client, -1, protocolVersion);
            m_impl->clientAge = 0;
            peer->Start(
                [this, life, generation](std::span<const uint8_t> bytes) {
                    if (!life.expired()) OnClientData(generation, bytes);
                },
                [this, life, generation](const std::string& reason) {
                    if (!life.expired()) OnClientClosed(generation, reason);
                });
            // The client speaks first. Its protocol object exists before Start, since OnClientData
            // drops bytes that arrive without one.
            peer->Send(m_impl->clientProtocol->Greeting());
        });
    return true;
}

void NetworkManager::StopHost() {
    StoppingScope stopping(m_stopping);
    // Raised while client and server still run, so the handler sees the host intact. StopClient
    // then goes ahead of StopServer.
    if (m_localClient) OnStopHost();
    StopClient();
    StopServer();
}

void NetworkManager::StopClient() {
    if (!m_clientActive) return;
    StoppingScope stopping(m_stopping);
    if (m_localClient) {
        // Done before the flags fall, so the objects' OnStopClient still runs as on a connected
        // client; the manager's own events below come after the flags.
        StopLocalClientObjects();
        m_localClient = false;
        m_clientActive = false;
        m_clientConnected = false;
        m_clientId = -1;
        // Messages still queued for either side are dropped, so a later host does not receive
        // calls of this one.
        m_toLocalClient.clear();
        m_toLocalServer.clear();
        // The server goes on when only the client stops. To it this is one more connection
        // leaving, so the local player is removed and the remote clients get its despawn.
        if (m_serverActive) OnServerDisconnect(kLocalConnection);
        OnClientDisconnect();
        OnStopClient();
        return;
    }
    // Kept beforehand, because ShutdownClientTransport clears the flag. A join that never
    // completed raises OnStopClient without OnClientDisconnect.
    bool wasConnected = m_clientConnected;
    Debug::Log(wasConnected ? "Left the server" : "Join cancelled");
    ShutdownClientTransport();
    if (wasConnected) OnClientDisconnect();
    OnStopClient();
}

void NetworkManager::StopServer() {
    if (!m_serverActive) return;
    StoppingScope stopping(m_stopping);
    if (m_localClient) StopClient();  // the host's own client cannot outlive its server
    asio::error_code ec;
    m_impl->acceptor.close(ec);
    // An accept handler that is already queued now sees another number and returns.
    ++m_impl->serverGeneration;
    // The numbers are copied and the map is emptied before any event. A handler then finds no
    // ready remote connection, and OnServerDisconnect sends no despawns to peers that are closed.
    std::vector<int32_t> ready;
    for (auto& [id, c] : m_impl->connections) {
        c.peer->Close();
        if (c.ready) ready.push_back(id);
    }
    m_impl->connections.clear();
    for (auto& [peer, age] : m_impl->lingering) peer->Close();
    m_impl->lingering.clear();
    m_impl->acceptArmed = false;
    m_impl->acceptResumeAt = -1;
    for (int32_t id : ready) OnServerDisconnect(id);
    // Takes what the disconnects left over. m_serverActive is still true here, so the objects'
    // stop code runs while the server counts as active.
    for (uint32_t id : m_replication.SpawnedIds()) DestroyObject(id);
    m_serverActive = false;
    m_boundPort = 0;
    Debug::Log("Server stopped");
    OnStopServer();
}

// ---- library handling of the events

void NetworkManager::OnServerConnect(int32_t) {}

// Makes the connection's one player object, announces it to the ready remote clients, the owner
// included, and then runs its start code. A connection that is not ready, or has a player already,
// is left as it is.
void NetworkManager::OnServerAddPlayer(int32_t connection) {
    if (!m_serverActive || !ConnectionReady(connection)) return;
    if (PlayerObject(connection)) {
        Debug::LogWarning(Conn(connection) + " already has a player object");
        return;
    }
    std::unique_ptr<NetObject> object = playerFactory ? playerFactory(connection) : std::make_unique<NetObject>();
    if (!object) {
        Debug::LogError("No player object made for " + Conn(connection));
        return;
    }
    // Ownership moves to the replication; raw remains just for use here.
    NetObject* raw = &m_replication.AddPlayer(connection, std::move(object));
    // Kept apart from the object because start code may destroy it. The later tests FindObject(id)
    // == raw then fail, and the remaining start calls are skipped.
    uint32_t id = raw->m_netId;
    // The clients learn of it before its start code runs, so calls it sends find it there.
    // One encoding for all of them: a join costs one frame per connection, not one encoding.
    if (auto remote = ReadyRemoteConnections(); !remote.empty())
        if (auto frame = FrameFor(m_replication.SpawnMessage(*raw)))
            for (int32_t c : remote) ServerSendFrame(c, *frame);
    raw->m_serverStarted = true;
    raw->OnStartServer();
    // On a host the client shares this very object, so its client start runs here and not through
    // a spawn message.
    if (m_localClient && FindObject(id) == raw) {
        raw->m_clientStarted = true;
        raw->OnStartClient();
        if (connection == kLocalConnection && FindObject(id) == raw) raw->OnStartLocalPlayer();
    }
}

void NetworkManager::OnServerDisconnect(int32_t connection) {
    // The leaving connection may still be listed as ready, as when a host's handler calls this
    // directly, so the loop below skips it by number.
    std::vector<int32_t> remote = ReadyRemoteConnections();
    for (uint32_t id : m_replication.OwnedBy(connection)) {
        if (auto frame = FrameFor(NetMessage::Despawn(id)))
            for (int32_t c : remote)
                if (c != connection) ServerSendFrame(c, *frame);
        // After the despawn is queued, as the frame needs nothing but the id while the object's
        // stop code may already send further messages.
        DestroyObject(id);
    }
}

void NetworkManager::OnServerError(int32_t, const std::string&) {}
void NetworkManager::OnClientConnect() {}
void NetworkManager::OnClientDisconnect() {}
void NetworkManager::OnClientError(const std::string&) {}

// ---- objects

bool NetworkManager::RegisterSceneObject(NetObject& object, uint32_t sceneId) {
    // An empty text means success. The object is taken by reference and stays the caller's; its
    // destructor takes it out again through ForgetObject.
    if (std::string error = m_replication.AddSceneObject(object, sceneId); !error.empty()) {
        Debug::LogError(error);
        return false;
    }
    return true;
}

void NetworkManager::UnregisterSceneObject(NetObject& object) {
    // Objects of another manager, and player objects, are not touched.
    if (object.m_manager != this || !object.m_sceneObject) return;
    ForgetObject(object);
}

void NetworkManager::ForgetObject(NetObject& object) { m_replication.Forget(object); }

NetObject* NetworkManager::FindObject(uint32_t objectId) const { return m_replication.Find(objectId); }

NetObject* NetworkManager::PlayerObject(int32_t connection) const { return m_replication.PlayerObject(connection); }

NetObject* NetworkManager::LocalPlayer() const { return m_clientConnected ? PlayerObject(m_clientId) : nullptr; }

std::vector<NetObject*> NetworkManager::PlayerObjects() const { return m_replication.PlayerObjects(); }

// Removal comes first, so stop code no longer finds the object by its id. An unknown id does
// nothing, which makes a second call for the same object harmless.
void NetworkManager::DestroyObject(uint32_t objectId) {
    std::unique_ptr<NetObject> object = m_replication.Remove(objectId);
    if (!object) return;
    if (object->m_clientStarted) {
        // Cleared before the call, so stop code that leads back here does not run twice.
        object->m_clientStarted = false;
        object->OnStopClient();
    }
    if (object->m_serverStarted) {
        object->m_serverStarted = false;
        object->OnStopServer();
    }
    object->m_manager = nullptr;
    // Not deleted yet, because the object may be destroyed from within one of its own calls;
    // AfterPoll empties this list once the handlers have returned. The null manager set above
    // keeps its destructor from calling ForgetObject.
    m_graveyard.push_back(std::move(object));
}

void NetworkManager::StopLocalClientObjects() {
    // Collected before any OnStopClient runs, as such a handler may change the set of objects. The
    // objects themselves remain, since the server still uses them.
    std::vector<NetObject*> started;
    for (NetObject* object : m_replication.PlayerObjects())
        if (object->m_clientStarted) started.push_back(object);
    for (NetObject* object : started) {
        object->m_clientStarted = false;
        object->OnStopClient();
    }
}

// ---- sending

std::vector<int32_t> NetworkManager::ServerConnections() const {
    std::vector<int32_t> out;
    // The host's own client comes first, then the remote connections in ascending order of their
    // numbers.
    if (m_serverActive && m_localClient) out.push_back(kLocalConnection);
    for (int32_t c : ReadyRemoteConnections()) out.push_back(c);
    return out;
}

bool NetworkManager::ConnectionReady(int32_t connection) const {
    if (!m_serverActive) return false;
    if (connection == kLocalConnection) return m_localClient;
    auto it = m_impl->connections.find(connection);
    return it != m_impl->connections.end() && it->second.ready;
}

std::vector<int32_t> NetworkManager::ReadyRemoteConnections() const {
    std::vector<int32_t> out;
    for (auto& [id, c] : m_impl->connections)
        if (c.ready) out.push_back(id);
    return out;
}

// The host's client gets the message itself through a queue, so neither encoding nor the frame
// size check applies to it.
void NetworkManager::ServerSend(int32_t connection, const NetMessage& message) {
    if (connection == kLocalConnection) {
        if (m_localClient) m_toLocalClient.push_back(message);
        return;
    }
    if (auto frame = FrameFor(message)) ServerSendFrame(connection, *frame);
}

// The bytes may be one frame or several back to back, as SendWorldState passes them. A connection
// that is gone or still in its handshake is skipped silently.
void NetworkManager::ServerSendFrame(int32_t connection, const std::vector<uint8_t>& frame) {
    auto it = m_impl->connections.find(connection);
    if (it == m_impl->connections.end() || !it->second.ready) return;
    it->second.peer->Send(frame);  // an overflow reports itself through the close handler
}

void NetworkManager::ClientSend(const NetMessage& message) {
    // On a host the command waits for DrainLocal and does not run inside the caller.
    if (m_localClient) {
        m_toLocalServer.push_back(message);
        return;
    }
    if (!m_clientConnected || !m_impl->clientPeer) return;
    if (auto frame = FrameFor(message)) m_impl->clientPeer->Send(std::move(*frame));
}

void NetworkManager::SendCall(NetObject& object, const NetCallInfo& call, int32_t target, std::vector<uint8_t> args) {
    std::string name(CallShortName(call.signature));
    // Refused for everyone alike, the host's own client included, so no instance applies a
    // change that the others never see.
    constexpr size_t kCallHeader = 1 + 4 + 4;
    // The header is the kind byte and two 4-byte ids, 9 bytes in all, so the arguments may take up
    // to kMaxFrameSize - 9.
    if (args.size() + kCallHeader > FrameCodec::kMaxFrameSize) {
        Debug::LogError("Call " + name + " not sent: its arguments take " + std::to_string(args.size()) +
                        " bytes, more than a frame carries");
        return;
    }
    NetMessage message = NetMessage::Call(object.m_netId, call.hash, std::move(args));
    switch (call.kind) {
        case CallKind::Command:
            if (!m_clientConnected) {
                Debug::LogError("Command Function " + name + " called without an active client.");
                return;
            }
            // Stops the call on the sending side; the server decides for itself when the message
            // arrives.
            if (call.ownerOnly && !object.IsOwned()) {
                Debug::LogWarning("Command Function " + name + " called on " + object.Describe() +
                                  " without owning it: not sent");
                return;
            }
            ClientSend(message);
            return;
        case CallKind::Broadcast: {
            if (!m_serverActive) {
                Debug::LogError("RPC Function " + name + " called without an active server.");
                return;
            }
            // Queued ahead of the test for remote connections, because a host without any guests
            // still has to receive its own broadcasts.
            if (m_localClient) m_toLocalClient.push_back(message);
            auto remote = ReadyRemoteConnections();
            if (remote.empty()) return;
            if (auto frame = FrameFor(message))
                for (int32_t c : remote) ServerSendFrame(c, *frame);
            return;
        }
        case CallKind::Targeted:
            if (!m_serverActive) {
                Debug::LogError("TargetRPC Function " + name + " called without an active server.");
                return;
            }
            // Tells the caller about a connection that has left; ServerSend alone would drop the
            // message without a word.
            if (!ConnectionReady(target)) {
                Debug::LogWarning("TargetRPC Function " + name + " for " + Conn(target) + ", which is not connected");
                return;
            }
            ServerSend(target, message);
            return;
    }
}

// ---- server transport

void NetworkManager::DoAccept() {
    // Keeps one accept outstanding. While the server runs, the handler must end by calling
    // DoAccept or by setting acceptResumeAt; a path that does neither would end accepting for
    // good.
    std::weak_ptr<Impl> life = m_impl;
    uint64_t generation = m_impl->serverGeneration;
    m_impl->acceptArmed = true;
    m_impl->acceptor.async_accept([this, life, generation](const asio::error_code& ec, asio::ip::tcp::socket socket) {
        if (life.expired() || generation != m_impl->serverGeneration || !m_serverActive) return;
        m_impl->acceptArmed = false;
        if (ec) {
            // Closing the acceptor cancels the pending accept with this error; it is no failure to
            // pause for.
            if (ec == asio::error::operation_aborted) return;
            // Out of descriptors and the like: the pending connection stays queued, so
            // accepting again at once would fail again at once. Pause (frame time), keep
            // serving the connections there are, and say so once.
            AcceptBackoff::Decision d = m_impl->acceptBackoff.Failed(ec.value(), ec.message(), m_impl->connections.size());
            if (!d.logLine.empty()) Debug::LogWarning(d.logLine);
            if (d.pause > 0) {
                // With m_now at 100 and a pause of 0.25, the first frame at or past 100.25 accepts
                // again.
                m_impl->acceptResumeAt = m_now + d.pause;  // CheckTimeouts accepts again
            } else if (m_impl->acceptor.is_open()) {
                DoAccept();
            }
            return;
        }
        if (std::string line = m_impl->acceptBackoff.Succeeded(); !line.empty()) Debug::Log(line);
        asio::error_code endpointError;
        asio::ip::address from = socket.remote_endpoint(endpointError).address();
        // One device holding many connections is a crowd of its own: past the limit its
        // further ones are refused, so phones on other addresses still get places. A
        // connection from this device itself is not counted.
        std::string address = endpointError || from.is_loopback() ? std::string() : from.to_string();
        auto peer = std::make_shared<TcpPeer>(std::move(socket), maxSendQueueBytes);
        // A limit of 0 turns this check off. With a limit of 8, an address that holds 8
        // connections has its ninth refused; refused peers get no AddressPlace and so do not
        // count.
        if (!address.empty() && maxConnectionsPerAddress > 0) {
            auto it = m_impl->perAddress.find(address);
            if (it != m_impl->perAddress.end() && it->second >= maxConnectionsPerAddress) {
                Refuse(std::move(peer), "it has " + std::to_string(it->second) + " connections to this box already");
                DoAccept();
                return;
            }
        }
        // From here a place is taken, and it is given back only through the BudgetPlace in the
        // entry below. A return added in between would lose it.
        if (!m_budget->TryAcquire()) {
            Refuse(std::move(peer), "the box serves its maximum of " + std::to_string(m_budget->Capacity()) + " connections");
            DoAccept();
            return;
        }
        int32_t id = m_nextConnectionId++;
        DeferWrites(*peer);
        Debug::Log("Connection " + std::to_string(id) + " from " + peer->RemoteText());
        // The entry must exist before Start, because the callbacks carry just the number and
        // ignore one that is not in the map.
        m_impl->connections.emplace(id, Impl::Connection{id, peer, PeerProtocol(PeerProtocol::Side::Server, id, protocolVersion),
                                                         false, 0, BudgetPlace(m_budget),
                                                         AddressPlace(address.empty() ? nullptr : &m_impl->perAddress, address)});
        peer->Start(
            [this, life, id](std::span<const uint8_t> bytes) {
                if (!life.expired()) OnServerData(id, bytes);
            },
            [this, life, id](const std::string& reason) {
                if (!life.expired()) OnServerClosed(id, reason);
            });
        DoAccept();
    });
}

void NetworkManager::DeferWrites(TcpPeer& peer) {
    // The hook holds the state weakly and not the manager, so a peer that outlives the manager
    // finds nothing to add itself to.
    std::weak_ptr<Impl> life = m_impl;
    peer.DeferWrites([life](TcpPeer& p) {
        if (auto impl = life.lock()) impl->unflushed.push_back(p.weak_from_this());
    });
}

void NetworkManager::FlushWrites() {
    std::vector<std::weak_ptr<TcpPeer>> peers;
    // Swapped out first: a peer that is added while these are flushed lands in the fresh list and
    // waits for the next flush, and the loop's vector does not change under it.
    peers.swap(m_impl->unflushed);
    for (auto& weak : peers)
        if (auto peer = weak.lock()) peer->Flush();
}

void NetworkManager::Refuse(std::shared_ptr<TcpPeer> peer, const std::string& why) {
    size_t leftOut = 0;
    if (m_impl->refusedLog.Allow(m_now, &leftOut))
        Debug::LogWarning(LogLimiter::WithLeftOut("Connection from " + peer->RemoteText() + " refused: " + why, leftOut));
    // Its hello is read and dropped; the welcome says why, then the stream ends.
    peer->Start(nullptr, nullptr);
    // This peer has no DeferWrites hook, no number and no entry in connections, so no server event
    // is raised for it.
    peer->Send(PeerProtocol::RefusalFull(protocolVersion));
    peer->CloseAfterSend();
    Linger(std::move(peer));
}

// Holds a reference to a closing peer, so that its last bytes can still go out after its owner has
// let go. CheckTimeouts ages the entries and removes them.
void NetworkManager::Linger(std::shared_ptr<TcpPeer> peer) {
    if (!peer->IsOpen()) return;
    auto& lingering = m_impl->lingering;
    if (lingering.size() >= kMaxLingering) {
        // New entries go to the back, so the front has waited longest.
        lingering.front().first->Close();
        lingering.erase(lingering.begin());
    }
    lingering.emplace_back(std::move(peer), 0.0);
}

void NetworkManager::ServerLog(int32_t connection, bool error, const std::string& text) {
    // Remote connections share one limiter, so many peers together cannot fill the log; lines
    // about the host's own client are written without a limit.
    if (connection != kLocalConnection) {
        size_t leftOut = 0;
        if (!m_impl->protocolLog.Allow(m_now, &leftOut)) return;
        std::string line = LogLimiter::WithLeftOut(text, leftOut);
        error ? Debug::LogError(line) : Debug::LogWarning(line);
        return;
    }
    error ? Debug::LogError(text) : Debug::LogWarning(text);
}

void NetworkManager::OnServerData(int32_t connection, std::span<const uint8_t> bytes) {
    auto it = m_impl->connections.find(connection);
    if (it == m_impl->connections.end()) return;
    PeerProtocol::Step step = it->second.protocol.Receive(bytes);
    // Sent on the peer directly, because ServerSendFrame would drop it while ready is still false.
    if (!step.reply.empty()) it->second.peer->Send(std::move(step.reply));
    if (step.connected) {
        it->second.ready = true;
        Debug::Log(Conn(connection) + " joined");
        // The existing objects go out before the connect event and the new player, so calls made
        // from those handlers refer to objects that the client has already been told of.
        SendWorldState(connection);
        OnServerConnect(connection);
        if (autoCreatePlayer && ConnectionReady(connection)) OnServerAddPlayer(connection);
    }
    for (NetMessage& message : step.messages) {
        if (!ConnectionReady(connection)) return;  // a handler closed it, or stopped the server
        if (!HandleServerMessage(connection, message)) continue;
        // Looked up anew, since the handler may have erased the entry and the iterator from above
        // would then dangle.
        auto c = m_impl->connections.find(connection);
        if (c == m_impl->connections.end()) return;
        if (c->second.protocol.NoteProtocolError(maxProtocolErrors)) {
            DropConnection(connection, std::to_string(maxProtocolErrors) + " protocol errors", true);
            return;
        }
    }
    // Last, so the complete messages that came ahead of the bad bytes are still handled. The flush
    // lets a reply sent above reach the peer.
    if (!step.error.empty()) DropConnection(connection, step.error, true);
}

void NetworkManager::OnServerClosed(int32_t connection, const std::string& reason) {
    auto it = m_impl->connections.find(connection);
    if (it == m_impl->connections.end()) return;
    // An empty reason is a plain end of the stream; the protocol then says whether it came at a
    // point that deserves an error text.
    std::string why = reason.empty() ? it->second.protocol.EndOfStream() : reason;
    bool wasReady = it->second.ready;
    std::string remote = it->second.peer->RemoteText();
    // What is needed later was copied above. Erasing also gives back the budget and address
    // places, and makes the connection not ready for the events below.
    m_impl->connections.erase(it);
    if (why.empty()) {
        Debug::Log(Conn(connection) + " closed");
    } else {
        Debug::LogWarning(Conn(connection) + " (" + remote + ") closed: " + why);
    }
    // Such a connection never caused OnServerConnect, so it gets no matching disconnect either.
    if (!wasReady) return;
    if (!why.empty()) OnServerError(connection, why);
    OnServerDisconnect(connection);
}

void NetworkManager::DropConnection(int32_t connection, const std::string& reason, bool flush) {
    auto it = m_impl->connections.find(connection);
    if (it == m_impl->connections.end()) return;
    // A reference of its own, since erasing the entry drops the one in the map.
    auto peer = it->second.peer;
    bool wasReady = it->second.ready;
    m_impl->connections.erase(it);
    Debug::LogWarning(Conn(connection) + " (" + peer->RemoteText() + ") closed: " + reason);
    // Protocol errors flush, so that pending replies can still arrive; timeouts cut the peer at
    // once. A close report that follows finds no entry and is ignored.
    if (flush) {
        peer->CloseAfterSend();
        Linger(peer);
    } else {
        peer->Close();
    }
    if (!wasReady) return;
    OnServerError(connection, reason);
    OnServerDisconnect(connection);
}

void NetworkManager::SendWorldState(int32_t connection) {
    // One buffer for the whole world, not one send per object.
    std::vector<uint8_t> world;
    // A message over the frame size is left out and logged by FrameFor, while the others still go.
    for (const NetMessage& message : m_replication.WorldState())
        if (auto frame = FrameFor(message)) world.insert(world.end(), frame->begin(), frame->end());
    if (!world.empty()) ServerSendFrame(connection, world);
}

bool NetworkManager::HandleServerMessage(int32_t connection, NetMessage& message) {
    CallDispatch dispatch(*m_calls, CallDispatch::Side::Server);
    CallDispatch::Decision d = dispatch.Decide(message, connection, FindObject(message.objectId));
    // Decide may reject the message before any code runs; when it names a target, the result of
    // Run replaces its decision, including whether a protocol error is counted.
    if (d.target) d = dispatch.Run(d, connection, message.body);
    if (!d.log.empty()) ServerLog(connection, d.level == LogLevel::Error, d.log);
    return d.protocolError;
}

// ---- client transport

void NetworkManager::OnClientData(uint64_t generation, std::span<const uint8_t> bytes) {
    // Bytes of an abandoned join are dropped here.
    if (generation != m_impl->clientGeneration || !m_impl->clientProtocol) return;
    PeerProtocol::Step step = m_impl->clientProtocol->Receive(bytes);
    if (step.connected) {
        m_clientConnected = true;
        m_clientId = m_impl->clientProtocol->ConnectionId();
        Debug::Log("Joined " + networkAddress + ":" + std::to_string(port) + " as " + Conn(m_clientId));
        OnClientConnect();
    }
    for (NetMessage& message : step.messages) {
        // Asked for each message, because the one before may have made the client leave or start
        // another join.
        if (generation != m_impl->clientGeneration || !m_clientConnected) return;
        HandleClientMessage(message);
    }
    // An error is acted on after the complete messages; if one of them has already ended this
    // client, there is nothing left to close.
    if (step.error.empty() || generation != m_impl->clientGeneration) return;
    if (m_clientConnected) {
        ClientLost(step.error);
    } else {
        ClientFailed(step.error);
    }
}

void NetworkManager::OnClientClosed(uint64_t generation, const std::string& reason) {
    if (generation != m_impl->clientGeneration || !m_impl->clientProtocol) return;
    std::string why = reason.empty() ? m_impl->clientProtocol->EndOfStream() : reason;
    // The same event means two things: before the handshake completed it is a failed join,
    // afterwards a lost connection, and different events are raised for each.
    if (m_clientConnected) {
        ClientLost(why.empty() ? "the server closed the connection" : why);
    } else {
        ClientFailed(why.empty() ? "closed during the handshake" : why);
    }
}

void NetworkManager::ShutdownClientTransport() {
    // Raised first, so a callback that comes from closing the peer or the socket is taken as stale
    // and does not end the client a second time.
    ++m_impl->clientGeneration;
    if (m_impl->clientPeer) m_impl->clientPeer->Close();
    m_impl->clientPeer.reset();
    m_impl->clientProtocol.reset();
    if (m_impl->connecting) {
        asio::error_code ec;
        m_impl->connecting->close(ec);
        m_impl->connecting.reset();
    }
    // Before the flags are cleared, so the objects' OnStopClient still runs with the client marked
    // as connected.
    for (uint32_t id : m_replication.SpawnedIds()) DestroyObject(id);
    m_clientActive = false;
    m_clientConnected = false;
    m_clientId = -1;
}

// For a join that did not complete: OnClientError replaces OnClientDisconnect, since no
// OnClientConnect was raised. The transport is down before the events, so a handler may start a
// new join.
void NetworkManager::ClientFailed(const std::string& reason) {
    Debug::LogWarning("Could not join " + networkAddress + ":" + std::to_string(port) + ": " + reason);
    ShutdownClientTransport();
    OnClientError(reason);
    OnStopClient();
}

// The counterpart for a client that had joined: it ends what OnClientConnect began, and then
// raises OnStopClient.
void NetworkManager::ClientLost(const std::string& reason) {
    Debug::LogWarning("Connection to the server lost: " + reason);
    ShutdownClientTransport();
    OnClientDisconnect();
    OnStopClient();
}

void NetworkManager::HandleClientMessage(NetMessage& message) {
    if (message.kind == NetMessageKind::Spawn || message.kind == NetMessageKind::Despawn ||
        message.kind == NetMessageKind::SyncValue) {
        if (m_localClient) return;  // the host's client shares the server's objects
        Replication::Applied applied = m_replication.ApplyFromServer(message, playerFactory);
        for (const LogRecord& line : applied.log) CurrentLogger().Write(line.level, line.text);
        if (applied.despawn) DestroyObject(applied.despawn);
        if (NetObject* raw = applied.spawned) {
            // OnStartClient may destroy the object, so the id is kept and looked up again before
            // the local player's start runs.
            uint32_t id = raw->m_netId;
            raw->m_clientStarted = true;
            raw->OnStartClient();
            if (FindObject(id) == raw && raw->IsOwned()) raw->OnStartLocalPlayer();
        }
        return;
    }
    // A client keeps its server whatever it sends: nothing is counted here.
    CallDispatch dispatch(*m_calls, CallDispatch::Side::Client);
    CallDispatch::Decision d = dispatch.Decide(message, m_clientId, FindObject(message.objectId));
    if (d.target) d = dispatch.Run(d, m_clientId, message.body);
    if (!d.log.empty()) CurrentLogger().Write(d.level, d.log);
}

// ---- per frame

void NetworkManager::AfterPoll() {
    // Timeouts go first, so a connection that is dropped gets no answers. The graveyard is emptied
    // last, when no handler of this poll or of the local queues can still be running inside one of
    // its objects.
    CheckTimeouts(m_io.GetFrame().DeltaTime());
    DrainLocal();
    FlushWrites();  // the answers to what the poll brought; changed values go at the frame's end
    m_graveyard.clear();
}

void NetworkManager::CheckTimeouts(double dt) {
    // The clock for log limits and accept pauses is a sum of frame times, so it stands still when
    // frames do.
    m_now += dt;
    if (m_impl->connecting || (m_impl->clientProtocol && !m_clientConnected)) {
        m_impl->clientAge += dt;
        // One age serves both phases, as it is reset to zero when the stream opens.
        double limit = m_impl->connecting ? connectTimeout : handshakeTimeout;
        if (m_impl->clientAge >= limit)
            ClientFailed(m_impl->connecting ? "connection timed out" : "no handshake from the server");
    }
    if (m_clientConnected && !m_localClient && m_impl->clientProtocol && m_impl->clientProtocol->FrameOverdue(dt, frameTimeout))
        ClientLost(FrameLate(frameTimeout));
    // Collected first, because DropConnection erases from the map this loop walks and its events
    // can change it further.
    std::vector<std::pair<int32_t, std::string>> late;
    for (auto& [id, c] : m_impl->connections) {
        if (c.ready) {
            if (c.protocol.FrameOverdue(dt, frameTimeout)) late.emplace_back(id, FrameLate(frameTimeout));
            continue;
        }
        c.age += dt;
        if (c.age >= handshakeTimeout) late.emplace_back(id, "no handshake in time");
    }
    for (auto& [id, why] : late) DropConnection(id, why, false);
    auto& lingering = m_impl->lingering;
    for (auto& [peer, age] : lingering) {
        age += dt;
        if (age >= kLingerSeconds) peer->Close();
    }
    // Removes peers that were just cut as well as those that finished on their own; for both, the
    // list lets go of its reference.
    std::erase_if(lingering, [](const auto& l) { return !l.first->IsOpen(); });
    // Resumes after a pause, provided that no accept is outstanding and the server has not stopped
    // in the meantime. Setting -1 again keeps it from firing each frame.
    if (m_serverActive && !m_impl->acceptArmed && m_impl->acceptResumeAt >= 0 && m_now >= m_impl->acceptResumeAt &&
        m_impl->acceptor.is_open()) {
        m_impl->acceptResumeAt = -1;
        DoAccept();
    }
}

void NetworkManager::DrainLocal() {
    size_t handled = 0;
    // The limit is tested between rounds, so a round that has begun is finished and may pass it a
    // little. Stopping the client ends the loop, as it clears both queues.
    while (m_localClient && (!m_toLocalServer.empty() || !m_toLocalClient.empty()) &&
           handled < kLocalMessagesPerFrame) {
        // Each side takes what was queued when its turn came, so both directions advance.
        for (size_t n = m_toLocalServer.size(); n > 0 && m_localClient && !m_toLocalServer.empty(); --n, ++handled) {
            // Taken out before it is handled, because the handler may append to the queue or clear
            // it, and a reference to its front would then be invalid.
            NetMessage message = std::move(m_toLocalServer.front());
            m_toLocalServer.pop_front();
            if (m_serverActive) HandleServerMessage(kLocalConnection, message);
        }
        // Counted after the server's turn: if 3 commands each cause one answer, those 3 answers
        // are handled in this same round.
        for (size_t n = m_toLocalClient.size(); n > 0 && m_localClient && !m_toLocalClient.empty(); --n, ++handled) {
            NetMessage message = std::move(m_toLocalClient.front());
            m_toLocalClient.pop_front();
            HandleClientMessage(message);
        }
    }
}

void NetworkManager::FlushValues() {
    if (!m_serverActive) return;
    // The host's own client reads the server's objects: only remote connections are sent to.
    std::vector<int32_t> remote = ReadyRemoteConnections();
    // Called even when nobody remote is connected; the argument tells the replication whether
    // there is anyone to send the messages to.
    Replication::ValueUpdates updates = m_replication.TakeValueUpdates(!remote.empty());
    for (const std::string& error : updates.errors) Debug::LogError(error);
    // Each message is encoded once and its frame shared by all remote connections; the writes
    // leave with the FlushWrites that follows at the frame's end.
    for (const NetMessage& message : updates.messages)
        if (auto frame = FrameFor(message))
            for (int32_t c : remote) ServerSendFrame(c, *frame);
}

}  // namespace ktv
