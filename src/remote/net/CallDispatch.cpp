/*
 * Judges an incoming call in two steps and reports the outcome as a Decision, leaving the logging
 * and counting to the caller. Decide checks the message kind, the call id, the direction, the
 * object and the owner, in that order, and sets target only when all pass. Run then invokes the
 * handler on that target and turns a returned error or an exception into a log line. Neither
 * changes the dispatcher, which holds just the table reference and its side.
 */
#include "remote/net/CallDispatch.h"

#include <cstdio>
#include <exception>

#include "remote/net/NetObject.h"

namespace ktv {

namespace {

std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

std::string Conn(int32_t connection) { return "connection " + std::to_string(connection); }

const char* RpcWord(CallKind kind) { return kind == CallKind::Broadcast ? "RPC " : "TargetRPC "; }

// Leaves target null, which is what marks a decision as refused.
CallDispatch::Decision Refusal(LogLevel level, std::string log, bool protocolError,
                               const NetCallTable::Entry* call = nullptr) {
    CallDispatch::Decision d;
    d.call = call;
    d.protocolError = protocolError;
    d.level = level;
    d.log = std::move(log);
    return d;
}

}  // namespace

CallDispatch::Decision CallDispatch::Decide(const NetMessage& message, int32_t connection, NetObject* object) const {
    bool server = m_side == Side::Server;
    if (message.kind != NetMessageKind::Call) {
        if (server)
            return Refusal(LogLevel::Warning,
                           Conn(connection) + " sent a " + NetMessageKindName(message.kind) +
                               " message, which only a server sends: dropped",
                           true);
        return Refusal(LogLevel::Warning,
                       std::string("The server sent a ") + NetMessageKindName(message.kind) + " message: dropped", true);
    }
    const NetCallTable::Entry* entry = m_calls.Find(message.callHash);
    if (!entry)
        return Refusal(LogLevel::Error,
                       "Unknown call id " + Hex(message.callHash) + " from " +
                           (server ? Conn(connection) : std::string("the server")) + ": dropped",
                       true);
    // The direction is checked before the object, so a call of the wrong role counts as a protocol
    // error even when its object is unknown too.
    if (server && entry->kind != CallKind::Command)
        return Refusal(LogLevel::Error, RpcWord(entry->kind) + entry->name + " called on server.", true, entry);
    if (!server && entry->kind == CallKind::Command)
        return Refusal(LogLevel::Error, "Command " + entry->name + " called on client.", true, entry);
    // From here on the refusals pass false: the object may just have gone, or changed hands, while
    // the call was under way.
    if (!object) {
        std::string id = std::to_string(message.objectId);
        if (server)
            return Refusal(LogLevel::Warning,
                           "Command " + entry->name + " from " + Conn(connection) + " for unknown object " + id +
                               ": dropped",
                           false, entry);
        return Refusal(LogLevel::Warning, RpcWord(entry->kind) + entry->name + " for unknown object " + id + ": dropped",
                       false, entry);
    }
    // Must come after the null check, since it asks the object for its owner. Clients skip it.
    if (server && entry->ownerOnly && object->OwnerConnection() != connection)
        return Refusal(LogLevel::Warning,
                       "Command " + entry->name + " from " + Conn(connection) + " refused: " + object->Describe() +
                           " is not its own",
                       false, entry);
    Decision allowed;
    allowed.call = entry;
    allowed.target = object;
    return allowed;
}

CallDispatch::Decision CallDispatch::Run(const Decision& allowed, int32_t connection,
                                         std::span<const uint8_t> args) const {
    Decision d;
    d.call = allowed.call;
    // A refused decision comes back unchanged, so its log line and error flag are kept.
    if (!allowed.call || !allowed.target) return allowed;
    std::string error;
    try {
        error = allowed.call->invoke(*allowed.target, args, CallContext{connection});
        // When the handler throws, this line is never reached and protocolError stays false, so
        // the peer is not blamed.
        d.protocolError = !error.empty();  // arguments that do not decode, an object of another kind
    } catch (const std::exception& e) {
        error = std::string("the handler failed: ") + e.what();
    }
    // Success returns an empty log, and target stays null because there is nothing left to run.
    if (error.empty()) return d;
    d.level = LogLevel::Error;
    if (m_side == Side::Server) {
        d.log = "Command " + allowed.call->name + " from " + Conn(connection) + " dropped: " + error;
    } else {
        d.log = std::string(CallKindName(allowed.call->kind)) + " " + allowed.call->name + " dropped: " + error;
    }
    return d;
}

}  // namespace ktv
