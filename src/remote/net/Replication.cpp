/*
 * Keeps the table of networked objects and turns their state into messages and back. m_objects
 * indexes scene and spawned objects alike by id, while m_spawned owns the spawned ones, so both
 * maps must change together. On the server, AddPlayer fills the table, WorldState describes it to
 * a newcomer and TakeValueUpdates collects later changes. On a client, ApplyFromServer rebuilds
 * the same objects from those messages and leaves starting and stopping them to the caller.
 */
#include "remote/net/Replication.h"

#include "remote/net/SyncVar.h"

namespace ktv {

namespace {
std::string Conn(int32_t connection) { return "connection " + std::to_string(connection); }
}  // namespace

Replication::~Replication() { DetachAll(); }

// m_nextObjectId is not reset, so players added afterwards still get fresh ids.
void Replication::DetachAll() {
    // Scene objects first: a spawned object's destructor must not find them.
    for (auto& [id, object] : m_objects) object->m_manager = nullptr;
    m_objects.clear();
    m_playerOf.clear();
    m_spawned.clear();
}

std::string Replication::AddSceneObject(NetObject& object, uint32_t sceneId) {
    // Scene ids stay below kFirstSpawnedId and AddPlayer counts up from it, so the two kinds
    // cannot collide in m_objects.
    if (sceneId == 0 || sceneId >= NetObject::kFirstSpawnedId)
        return "Scene object id " + std::to_string(sceneId) + " is outside 1.." +
               std::to_string(NetObject::kFirstSpawnedId - 1);
    // With a manager, any manager's; a table on its own knows only its own objects.
    if (object.m_manager || Find(object.m_netId) == &object) return object.Describe() + " is registered already";
    if (m_objects.count(sceneId)) return "Scene object id " + std::to_string(sceneId) + " is taken";
    object.m_manager = m_manager;
    object.m_netId = sceneId;
    object.m_owner = -1;
    object.m_sceneObject = true;
    m_objects[sceneId] = &object;
    return {};
}

// Meant for scene objects: a spawned one would stay in m_spawned. The pointer comparison keeps an
// object with a stale or unregistered id from evicting whichever object holds that id now.
void Replication::Forget(NetObject& object) {
    auto it = m_objects.find(object.m_netId);
    if (it != m_objects.end() && it->second == &object) m_objects.erase(it);
    object.m_manager = nullptr;
}

NetObject* Replication::Find(uint32_t objectId) const {
    auto it = m_objects.find(objectId);
    return it == m_objects.end() ? nullptr : it->second;
}

NetObject* Replication::PlayerObject(int32_t connection) const {
    // The server's own objects are indexed; a client looks among the few it was sent.
    if (auto it = m_playerOf.find(connection); it != m_playerOf.end()) {
        auto object = m_spawned.find(it->second);
        if (object != m_spawned.end() && object->second->m_owner == connection) return object->second.get();
    }
    // Also covers a connection given two objects: the index names the newer, and once that is
    // removed its entry is gone and this scan finds the older.
    for (auto& [id, object] : m_spawned)
        if (object->m_owner == connection) return object.get();
    return nullptr;
}

std::vector<NetObject*> Replication::PlayerObjects() const {
    std::vector<NetObject*> out;
    for (auto& [id, object] : m_spawned) out.push_back(object.get());
    return out;
}

std::vector<uint32_t> Replication::SpawnedIds() const {
    std::vector<uint32_t> out;
    for (auto& [id, object] : m_spawned) out.push_back(id);
    return out;
}

std::vector<uint32_t> Replication::OwnedBy(int32_t connection) const {
    std::vector<uint32_t> out;
    for (auto& [id, object] : m_spawned)
        if (object->m_owner == connection) out.push_back(id);
    return out;
}

// The object leaves with its manager, id and owner still set, so the caller's stop code can use
// them, but Find no longer returns it.
std::unique_ptr<NetObject> Replication::Remove(uint32_t objectId) {
    auto it = m_spawned.find(objectId);
    if (it == m_spawned.end()) return nullptr;
    std::unique_ptr<NetObject> object = std::move(it->second);
    m_spawned.erase(it);
    m_objects.erase(objectId);
    // The entry goes only if it names this object; removing a connection's older object must not
    // unindex its newer one.
    if (auto p = m_playerOf.find(object->m_owner); p != m_playerOf.end() && p->second == objectId) m_playerOf.erase(p);
    return object;
}

// The object must not be null. A second call for the same connection keeps both objects in the
// table and points the index at the new one.
NetObject& Replication::AddPlayer(int32_t connection, std::unique_ptr<NetObject> object) {
    uint32_t id = m_nextObjectId++;
    object->m_manager = m_manager;
    object->m_netId = id;
    object->m_owner = connection;
    // Taken before the move; the object itself stays put on the heap, so the reference holds until
    // the object is removed and freed.
    NetObject& raw = *object;
    m_spawned.emplace(id, std::move(object));
    m_objects[id] = &raw;
    m_playerOf[connection] = id;
    return raw;
}

// Dirty flags are left alone, so a value changed just before a join goes out both here and in the
// next update. The repeat is harmless, as SyncVar ignores an equal value.
NetMessage Replication::SpawnMessage(const NetObject& object) const {
    return NetMessage::Spawn(object.m_netId, object.m_owner, EncodeValues(object));
}

std::vector<NetMessage> Replication::WorldState() const {
    std::vector<NetMessage> out;
    for (auto& [id, object] : m_spawned) out.push_back(SpawnMessage(*object));
    for (auto& [id, object] : m_objects) {
        // Spawned objects are in m_objects too, but their values already travelled inside their
        // spawn messages.
        if (!object->m_sceneObject) continue;
        for (NetMessage::Value& v : EncodeValues(*object)) out.push_back(NetMessage::SyncValue(id, v.valueId, std::move(v.bytes)));
    }
    return out;
}

Replication::ValueUpdates Replication::TakeValueUpdates(bool encode) {
    ValueUpdates out;
    for (auto& [id, object] : m_objects) {
        for (SyncValueBase* v : object->m_syncValues) {
            if (!v->m_dirty) continue;
            // Cleared before encoding, so a value that cannot be encoded is reported once per
            // change and not on every call.
            v->m_dirty = false;
            if (!encode) continue;
            std::vector<uint8_t> bytes;
            if (!v->Encode(bytes)) {
                out.errors.push_back("Value " + std::to_string(v->ValueId()) + " of " + object->Describe() +
                                     " cannot be sent");
                continue;
            }
            out.messages.push_back(NetMessage::SyncValue(id, v->ValueId(), std::move(bytes)));
        }
    }
    return out;
}

Replication::Applied Replication::ApplyFromServer(const NetMessage& message, const Factory& factory) {
    Applied out;
    auto warn = [&out](std::string text) { out.log.push_back({LogLevel::Warning, std::move(text)}); };
    switch (message.kind) {
        case NetMessageKind::Spawn: {
            uint32_t id = message.objectId;
            // Refuses ids in the scene range as well as duplicates; the object already in the
            // table is left untouched.
            if (id < NetObject::kFirstSpawnedId || m_objects.count(id)) {
                warn("Spawn of object " + std::to_string(id) + " dropped: the id is taken");
                return out;
            }
            std::unique_ptr<NetObject> object = factory ? factory(message.ownerConnection) : std::make_unique<NetObject>();
            if (!object) {
                out.log.push_back({LogLevel::Error, "No player object made for " + Conn(message.ownerConnection)});
                return out;
            }
            object->m_manager = m_manager;
            object->m_netId = id;
            object->m_owner = message.ownerConnection;
            NetObject* raw = object.get();
            m_spawned.emplace(id, std::move(object));
            // In the table before its values are applied, because applying one can run a hook, and
            // that hook may look the object up. m_playerOf is not filled here, which is why
            // PlayerObject needs its scan.
            m_objects[id] = raw;
            for (const NetMessage::Value& value : message.values) {
                std::string error = ApplyValue(*raw, value.valueId, value.bytes);
                if (!error.empty())
                    warn("Value " + std::to_string(value.valueId) + " of " + raw->Describe() + " dropped: " + error);
            }
            out.spawned = raw;
            return out;
        }
        // Only names the object, which stays in the table until the caller has stopped it and
        // calls Remove. The lookup is in m_spawned, so a scene object cannot be despawned.
        case NetMessageKind::Despawn:
            if (!m_spawned.count(message.objectId)) {
                warn("Despawn of unknown object " + std::to_string(message.objectId) + ": dropped");
                return out;
            }
            out.despawn = message.objectId;
            return out;
        case NetMessageKind::SyncValue: {
            NetObject* object = Find(message.objectId);
            std::string error = object ? ApplyValue(*object, message.valueId, message.body) : "unknown object";
            if (!error.empty())
                warn("Value " + std::to_string(message.valueId) + " of object " + std::to_string(message.objectId) +
                     " dropped: " + error);
            return out;
        }
        default: return out;
    }
}

std::vector<NetMessage::Value> Replication::EncodeValues(const NetObject& object) {
    // A value the wire refuses is left out; the others still travel.
    std::vector<NetMessage::Value> values;
    for (SyncValueBase* v : object.m_syncValues) {
        NetMessage::Value value{v->ValueId(), {}};
        if (v->Encode(value.bytes)) values.push_back(std::move(value));
    }
    return values;
}

// Value ids are unique within an object, as SyncValueBase aborts on a duplicate, so the first
// match is the only one. SyncVar decodes into a temporary, so bad bytes leave the old value, and
// it does not mark itself dirty, so an applied value is not sent on.
std::string Replication::ApplyValue(NetObject& object, int32_t valueId, std::span<const uint8_t> bytes) {
    for (SyncValueBase* v : object.m_syncValues)
        if (v->ValueId() == valueId) return v->Apply(bytes);
    return "no such value";
}

}  // namespace ktv
