#pragma once
#include <cstdint>
#include <string_view>

#include "remote/net/Fnv1a.h"

namespace ktv {

enum class CallKind : uint8_t {
    Command,    // client -> server, runs on the server's copy of the object
    Broadcast,  // server -> every client (the host's own included), runs on each client's copy
    Targeted,   // server -> one connection
};

const char* CallKindName(CallKind kind);

// Where a call came from: on the server, the sending connection; on a client, this
// client's own connection number (a targeted call's target).
struct CallContext {
    int32_t connection = -1;
};

// The untyped description of a call, as the table and the dispatch see it.
struct NetCallInfo {
    std::string_view signature;
    CallKind kind;
    bool ownerOnly;
    uint32_t hash;
};

// A remote call with its argument types, defined once and shared by the sender and the
// table so both agree on the id and the arguments, e.g.
//   inline constexpr NetCall<int32_t> MoveSongToTopServerRpc{
//       "System.Void PlayerDataSync::MoveSongToTopServerRpc(System.Int32)", CallKind::Command};
template <class... Args>
struct NetCall : NetCallInfo {
    constexpr NetCall(std::string_view signatureText, CallKind callKind, bool ownerOnlyCall = false)
        : NetCallInfo{signatureText, callKind, ownerOnlyCall, Fnv1a32(signatureText)} {}
};

// "AddSongToTopServerRpc" out of "System.Void PlayerDataSync::AddSongToTopServerRpc(SongDataMirror)".
std::string_view CallShortName(std::string_view signature);

}  // namespace ktv
