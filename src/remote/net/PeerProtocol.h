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
};

}  // namespace ktv
