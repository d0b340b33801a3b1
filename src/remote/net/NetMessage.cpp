/*
 * Turns a message into the payload of one frame and back. The factory functions set the kind and
 * the fields that kind uses; Encode writes the kind byte and then those fields in a fixed order,
 * and Decode reads them in the same order, so a change to one switch needs the same change in the
 * other. Decode leaves read failures with the reader and checks them once after the switch, giving
 * either a message or an error text.
 */
#include "remote/net/NetMessage.h"

#include "remote/net/Wire.h"

namespace ktv {

namespace {
// Checked in Decode before the value loop, so a count of 257 or -1 is rejected before any value is
// read; 0 and 256 pass.
constexpr int32_t kMaxSpawnValues = 256;
}

const char* NetMessageKindName(NetMessageKind kind) {
    switch (kind) {
        case NetMessageKind::Hello: return "hello";
        case NetMessageKind::Welcome: return "welcome";
        case NetMessageKind::Call: return "call";
        case NetMessageKind::Spawn: return "spawn";
        case NetMessageKind::Despawn: return "despawn";
        case NetMessageKind::SyncValue: return "value update";
    }
    // Reached for a number outside the enum, which a cast from a plain byte can produce.
    return "unknown";
}

NetMessage NetMessage::Hello(uint32_t magic, int32_t version) {
    NetMessage m;
    m.kind = NetMessageKind::Hello;
    m.magic = magic;
    m.version = version;
    return m;
}

NetMessage NetMessage::Welcome(uint32_t magic, int32_t version, int32_t connectionId) {
    NetMessage m;
    m.kind = NetMessageKind::Welcome;
    m.magic = magic;
    m.version = version;
    m.connectionId = connectionId;
    return m;
}

NetMessage NetMessage::Call(uint32_t objectId, uint32_t callHash, std::vector<uint8_t> args) {
    NetMessage m;
    m.kind = NetMessageKind::Call;
    m.objectId = objectId;
    m.callHash = callHash;
    m.body = std::move(args);
    return m;
}

NetMessage NetMessage::Spawn(uint32_t objectId, int32_t ownerConnection, std::vector<Value> values) {
    NetMessage m;
    m.kind = NetMessageKind::Spawn;
    m.objectId = objectId;
    m.ownerConnection = ownerConnection;
    m.values = std::move(values);
    return m;
}

NetMessage NetMessage::Despawn(uint32_t objectId) {
    NetMessage m;
    m.kind = NetMessageKind::Despawn;
    m.objectId = objectId;
    return m;
}

NetMessage NetMessage::SyncValue(uint32_t objectId, int32_t valueId, std::vector<uint8_t> bytes) {
    NetMessage m;
    m.kind = NetMessageKind::SyncValue;
    m.objectId = objectId;
    m.valueId = valueId;
    m.body = std::move(bytes);
    return m;
}

// A Call with 3 argument bytes becomes 1 + 4 + 4 + 3 = 12 bytes. Its body carries no length,
// because it runs to the end of the frame; nothing can be written after it.
std::vector<uint8_t> NetMessage::Encode() const {
    WireWriter w;
    w.WriteByte(static_cast<uint8_t>(kind));
    switch (kind) {
        case NetMessageKind::Hello:
            w.WriteUInt32(magic);
            w.WriteInt32(version);
            break;
        case NetMessageKind::Welcome:
            w.WriteUInt32(magic);
            w.WriteInt32(version);
            w.WriteInt32(connectionId);
            break;
        case NetMessageKind::Call:
            w.WriteUInt32(objectId);
            w.WriteUInt32(callHash);
            w.WriteRaw(body);  // the rest of the frame
            break;
        case NetMessageKind::Spawn:
            w.WriteUInt32(objectId);
            w.WriteInt32(ownerConnection);
            // Values vary in number and size, so the count goes ahead of them and each one's bytes
            // are written as a blob that ReadBlob can take out again.
            w.WriteInt32(static_cast<int32_t>(values.size()));
            for (const Value& v : values) {
                w.WriteInt32(v.valueId);
                w.WriteBlob(v.bytes);
            }
            break;
        case NetMessageKind::Despawn: w.WriteUInt32(objectId); break;
        case NetMessageKind::SyncValue:
            w.WriteUInt32(objectId);
            w.WriteInt32(valueId);
            w.WriteRaw(body);
            break;
    }
    return w.Take();
}

NetMessage::Decoded NetMessage::Decode(std::span<const uint8_t> payload) {
    WireReader r(payload);
    uint8_t kindByte = 0;
    if (!r.ReadByte(kindByte)) return {std::nullopt, "empty message"};
    NetMessage m;
    m.kind = static_cast<NetMessageKind>(kindByte);
    switch (m.kind) {
        case NetMessageKind::Hello:
            (void)(r.ReadUInt32(m.magic) && r.ReadInt32(m.version) && r.ExpectEnd());
            break;
        case NetMessageKind::Welcome:
            (void)(r.ReadUInt32(m.magic) && r.ReadInt32(m.version) && r.ReadInt32(m.connectionId) && r.ExpectEnd());
            break;
        case NetMessageKind::Call:
            // No ExpectEnd here: whatever follows the two ids is the argument bytes, and when
            // nothing follows, the body is empty.
            if (r.ReadUInt32(m.objectId) && r.ReadUInt32(m.callHash)) {
                auto rest = r.ReadRest();
                m.body.assign(rest.begin(), rest.end());
            }
            break;
        case NetMessageKind::Spawn: {
            int32_t count = 0;
            // A short read leaves the switch at once, and the Failed check below it builds the
            // error text.
            if (!(r.ReadUInt32(m.objectId) && r.ReadInt32(m.ownerConnection) && r.ReadInt32(count))) break;
            if (count < 0 || count > kMaxSpawnValues) return {std::nullopt, "spawn message with " + std::to_string(count) + " values"};
            for (int32_t i = 0; i < count && !r.Failed(); ++i) {
                Value v;
                if (r.ReadInt32(v.valueId) && r.ReadBlob(v.bytes)) m.values.push_back(std::move(v));
            }
            // Bytes left over after the last value are an error, as they are for the other kinds
            // that have no open-ended body.
            r.ExpectEnd();
            break;
        }
        case NetMessageKind::Despawn: (void)(r.ReadUInt32(m.objectId) && r.ExpectEnd()); break;
        case NetMessageKind::SyncValue:
            if (r.ReadUInt32(m.objectId) && r.ReadInt32(m.valueId)) {
                auto rest = r.ReadRest();
                m.body.assign(rest.begin(), rest.end());
            }
            break;
        default: return {std::nullopt, "unknown message kind " + std::to_string(kindByte)};
    }
    // The cases drop the results of their reads, so this is the one place where a short or
    // overlong message is rejected.
    if (r.Failed()) {
        return {std::nullopt, std::string(NetMessageKindName(m.kind)) + " message " + WireErrorText(r.Error()) +
                                  " at byte " + std::to_string(r.ErrorOffset())};
    }
    return {std::move(m), {}};
}

}  // namespace ktv
