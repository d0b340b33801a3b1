#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace ktv {

enum class NetMessageKind : uint8_t {
    Hello = 1,      // client -> server, first frame: magic, protocol version
    Welcome = 2,    // server -> client, first frame: magic, protocol version, the connection's number (-1: refused)
    Call = 3,       // object id, call id, argument bytes
    Spawn = 4,      // a player object: object id, owner connection, its synchronised values
    Despawn = 5,    // object id
    SyncValue = 6,  // object id, value id, value bytes
};

// One message, the payload of one frame: a kind byte, then the kind's fields. A flat record
// rather than a variant: every kind uses a few of the same fields.
struct NetMessage {
    struct Value {
        int32_t valueId = 0;
        std::vector<uint8_t> bytes;
        bool operator==(const Value&) const = default;
    };

    NetMessageKind kind = NetMessageKind::Call;
    uint32_t magic = 0;
    int32_t version = 0;
    int32_t connectionId = -1;
    uint32_t objectId = 0;
    uint32_t callHash = 0;
    int32_t ownerConnection = -1;
    int32_t valueId = 0;
    std::vector<uint8_t> body;  // Call: arguments; SyncValue: the value
    std::vector<Value> values;  // Spawn

    bool operator==(const NetMessage&) const = default;

    static NetMessage Hello(uint32_t magic, int32_t version);
    static NetMessage Welcome(uint32_t magic, int32_t version, int32_t connectionId);
    static NetMessage Call(uint32_t objectId, uint32_t callHash, std::vector<uint8_t> args);
    static NetMessage Spawn(uint32_t objectId, int32_t ownerConnection, std::vector<Value> values);
    static NetMessage Despawn(uint32_t objectId);
    static NetMessage SyncValue(uint32_t objectId, int32_t valueId, std::vector<uint8_t> bytes);

    std::vector<uint8_t> Encode() const;

    struct Decoded;
    static Decoded Decode(std::span<const uint8_t> payload);
};

struct NetMessage::Decoded {
    std::optional<NetMessage> message;
    std::string error;  // set when message is empty
};

const char* NetMessageKindName(NetMessageKind kind);

}  // namespace ktv
