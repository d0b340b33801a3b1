#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "app/Log.h"
#include "remote/net/NetCallTable.h"
#include "remote/net/NetMessage.h"

namespace ktv {

class NetObject;

// Whether a call that arrived may run, and what comes of it, without a socket: the manager
// looks up the object the message names, asks Decide, hands an allowed call to Run, and
// carries out the decision (logs the line, counts a protocol error against the connection).
//
// A server takes commands only; a client takes broadcasts and targeted calls. A call for an
// object gone a moment ago, or for another connection's object, can be a race of a correct
// peer: logged, not counted. An unknown call id, a call of the other role, a message only a
// server sends, and arguments that do not decode are never sent by a correct peer.
class CallDispatch {
public:
    enum class Side { Server, Client };

    struct Decision {
        const NetCallTable::Entry* call = nullptr;  // the call, when its id is known
        NetObject* target = nullptr;                // set: allowed, Run invokes call on it
        bool protocolError = false;                 // a correct peer never sends this
        LogLevel level = LogLevel::Warning;
        std::string log;                            // the line to log; empty: none
    };

    CallDispatch(const NetCallTable& calls, Side side) : m_calls(calls), m_side(side) {}

    // connection: on a server, the sender; on a client, its own number. object: the one the
    // message names, or null when there is none.
    Decision Decide(const NetMessage& message, int32_t connection, NetObject* object) const;
    // Decodes the arguments of an allowed call and runs its handler. A handler that throws
    // is this side's fault: logged, not counted.
    Decision Run(const Decision& allowed, int32_t connection, std::span<const uint8_t> args) const;

private:
    const NetCallTable& m_calls;
    Side m_side;
};

}  // namespace ktv
