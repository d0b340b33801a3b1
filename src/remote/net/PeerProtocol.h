#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "remote/net/FrameCodec.h"
#include "remote/net/NetMessage.h"

namespace ktv {

// One end of one connection, without the socket: framing, then the handshake, then
// application messages. The transport feeds it the bytes that arrived and carries out
// what each step returns (send the reply, deliver the messages, close on an error).
//
// Handshake: the client's first frame is a hello (magic, version); the server answers with
// a welcome (magic, its version, the connection's number). A server that speaks another
// version answers with number -1 so the client can say why, then closes.
class PeerProtocol {
public:
    static constexpr uint32_t kMagic = 0x4E56544Bu;  // "KTVN" on the wire
    static constexpr int32_t kVersion = 1;
    // The connection number of a welcome that refuses: another version, or a full server.
    static constexpr int32_t kRefusedVersion = -1;
    static constexpr int32_t kRefusedFull = -2;
    // Messages a correct peer never sends (unknown calls, calls of the other side's role,
    // arguments that do not decode) that a connection is allowed before it is closed.
    static constexpr int kMaxProtocolErrors = 8;

    enum class Side { Server, Client };

    struct Step {
        std::vector<NetMessage> messages;  // after the handshake, in arrival order
        std::vector<uint8_t> reply;        // send this first (the server's welcome)
        bool connected = false;            // the handshake completed in this step
        std::string error;                 // set: close the connection once the reply is sent
    };

    // A server end knows its connection's number from the start; a client learns its own.
    explicit PeerProtocol(Side side, int32_t connectionId = -1, int32_t version = kVersion,
                          size_t maxFrameSize = FrameCodec::kMaxFrameSize);

    // The client's hello frame (empty on the server side).
    std::vector<uint8_t> Greeting() const;
    Step Receive(std::span<const uint8_t> bytes);
    // Why the stream's end is an error (part of a frame left, or no handshake yet), or empty.
    std::string EndOfStream() const;

    bool Connected() const { return m_connected; }
    bool Failed() const { return m_failed; }
    int32_t ConnectionId() const { return m_connectionId; }
    Side GetSide() const { return m_side; }

    static std::vector<uint8_t> Frame(const NetMessage& message);
    // The server's answer to a hello it cannot take because it is full.
    static std::vector<uint8_t> RefusalFull(int32_t version = kVersion);

    // Frame time: advances the clock of the frame being received by dt seconds; true once
    // a frame begun has not completed within limit seconds (the connection must be closed).
    // The clock stands still between frames, so a quiet connection never times out.
    bool FrameOverdue(double dt, double limit);
    double FrameAge() const { return m_frameAge; }
    // Counts one protocol error; true when it is one too many (close the connection).
    bool NoteProtocolError(int limit = kMaxProtocolErrors) { return ++m_protocolErrors >= limit; }
    int ProtocolErrors() const { return m_protocolErrors; }

private:
    void HandleFrame(std::span<const uint8_t> frame, Step& step);
    void Fail(Step& step, std::string error);

    Side m_side;
    int32_t m_connectionId;
    int32_t m_version;
    size_t m_maxFrameSize;
    FrameCodec m_codec;
    bool m_connected = false;
    bool m_failed = false;
    double m_frameAge = 0;
    int m_protocolErrors = 0;
};

}  // namespace ktv
