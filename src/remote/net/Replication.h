#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/Log.h"
#include "remote/net/NetMessage.h"
#include "remote/net/NetObject.h"

namespace ktv {

class NetworkManager;

// The networked objects of one manager, and what the other instances must be told of them,
// without a socket: the table returns the messages, the manager sends them and runs the
// objects' start and stop code. Scene objects are the caller's; spawned (player) objects
// belong to the table until they are removed.
class Replication {
public:
    using Factory = std::function<std::unique_ptr<NetObject>(int32_t connection)>;

    // The manager the objects report to (null for a table on its own).
    explicit Replication(NetworkManager* manager) : m_manager(manager) {}
    ~Replication();
    Replication(const Replication&) = delete;
    Replication& operator=(const Replication&) = delete;

    // Why the object cannot be registered under sceneId, or empty when it now is.
    std::string AddSceneObject(NetObject& object, uint32_t sceneId);
    void Forget(NetObject& object);
    NetObject* Find(uint32_t objectId) const;
    NetObject* PlayerObject(int32_t connection) const;
    std::vector<NetObject*> PlayerObjects() const;  // in object id order
    std::vector<uint32_t> SpawnedIds() const;
    std::vector<uint32_t> OwnedBy(int32_t connection) const;
    // Takes a spawned object out of the table (null when there is none); the caller stops it.
    std::unique_ptr<NetObject> Remove(uint32_t objectId);
    // Leaves every object without a manager and frees the spawned ones.
    void DetachAll();

    // On the server: the player object of a connection, under an id never given out before
    // by this table.
    NetObject& AddPlayer(int32_t connection, std::unique_ptr<NetObject> object);
    NetMessage SpawnMessage(const NetObject& object) const;
    // What a connection that just joined is sent: every spawned object with its values,
    // then the values of the scene objects.
    std::vector<NetMessage> WorldState() const;

    struct ValueUpdates {
        std::vector<NetMessage> messages;
        std::vector<std::string> errors;  // values the wire refuses: not sent
    };
    // Every value changed since the last call, once with its latest state, in object order;
    // the changes count as sent. With nobody to send to (encode false) they are only cleared.
    ValueUpdates TakeValueUpdates(bool encode);

    // On a client: applies a spawn, despawn or value update from the server.
    struct Applied {
        NetObject* spawned = nullptr;  // made and in the table: start it
        uint32_t despawn = 0;          // set: stop and free this object
        std::vector<LogRecord> log;
    };
    Applied ApplyFromServer(const NetMessage& message, const Factory& factory);

private:
    static std::vector<NetMessage::Value> EncodeValues(const NetObject& object);
    static std::string ApplyValue(NetObject& object, int32_t valueId, std::span<const uint8_t> bytes);

    NetworkManager* m_manager;
    uint32_t m_nextObjectId = NetObject::kFirstSpawnedId;
    std::map<uint32_t, NetObject*> m_objects;  // every object by id: scene and spawned
    std::map<uint32_t, std::unique_ptr<NetObject>> m_spawned;
    std::map<int32_t, uint32_t> m_playerOf;  // the server's index: connection -> its player object
};

}  // namespace ktv
