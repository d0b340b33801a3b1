#pragma once
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "remote/net/NetCall.h"
#include "remote/net/Wire.h"

namespace ktv {

class NetworkManager;
class SyncValueBase;

// A networked component: known on every instance by the same object id. Player objects
// (one per connection, owned by it) are created by the manager's player factory on the
// server and on every client; scene objects exist everywhere and are registered with a
// fixed id below kFirstSpawnedId.
class NetObject {
public:
    static constexpr uint32_t kFirstSpawnedId = 0x10000;

    NetObject() = default;
    virtual ~NetObject();
    NetObject(const NetObject&) = delete;
    NetObject& operator=(const NetObject&) = delete;

    uint32_t NetId() const { return m_netId; }
    // The owning connection's number; -1 for scene objects.
    int32_t OwnerConnection() const { return m_owner; }
    NetworkManager* Manager() const { return m_manager; }
    bool IsSceneObject() const { return m_sceneObject; }
    bool IsServer() const;  // a server runs here: commands on this object execute here
    bool IsClient() const;  // this instance's client is connected
    bool IsOwned() const;   // this instance's client owns it: its local player

    // Sending in the wrong role (a command without a connected client, a broadcast without a
    // server) or with a value the wire refuses logs an error and sends nothing.
    template <class... A>
    void SendCommand(const NetCall<A...>& call, const std::type_identity_t<A>&... args) {
        WireWriter w;
        (w.Write(args), ...);
        Send(call, CallKind::Command, -1, w);
    }
    template <class... A>
    void SendBroadcast(const NetCall<A...>& call, const std::type_identity_t<A>&... args) {
        WireWriter w;
        (w.Write(args), ...);
        Send(call, CallKind::Broadcast, -1, w);
    }
    template <class... A>
    void SendTargeted(int32_t connection, const NetCall<A...>& call, const std::type_identity_t<A>&... args) {
        WireWriter w;
        (w.Write(args), ...);
        Send(call, CallKind::Targeted, connection, w);
    }

    virtual void OnStartServer() {}
    virtual void OnStartClient() {}
    virtual void OnStartLocalPlayer() {}  // on the owner's instance, after OnStartClient
    virtual void OnStopClient() {}
    virtual void OnStopServer() {}

    std::string Describe() const;

private:
    friend class NetworkManager;
    friend class Replication;
    friend class SyncValueBase;
    void Send(const NetCallInfo& call, CallKind as, int32_t target, WireWriter& args);

    NetworkManager* m_manager = nullptr;
    uint32_t m_netId = 0;
    int32_t m_owner = -1;
    bool m_sceneObject = false;
    bool m_serverStarted = false;
    bool m_clientStarted = false;
    std::vector<SyncValueBase*> m_syncValues;  // members of the derived object, in declaration order
};

}  // namespace ktv
