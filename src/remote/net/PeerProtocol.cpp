/*
 * Turns a connection's raw bytes into checked messages through a small state machine: awaiting the
 * handshake, connected, or failed. Receive feeds the codec, hands the finished frames to
 * HandleFrame in order and returns a Step for the transport to act on. HandleFrame treats the
 * first frame as the handshake and later ones as messages. Failure is final, since nothing here
 * clears m_failed, so a new connection needs a new object.
 */
#include "remote/net/PeerProtocol.h"

namespace ktv {

PeerProtocol::PeerProtocol(Side side, int32_t connectionId, int32_t version, size_t maxFrameSize)
    : m_side(side),
      m_connectionId(side == Side::Server ? connectionId : -1),
      m_version(version),
      m_maxFrameSize(maxFrameSize),
      m_codec(maxFrameSize) {}

std::vector<uint8_t> PeerProtocol::Frame(const NetMessage& message) { return FrameCodec::Encode(message.Encode()); }

std::vector<uint8_t> PeerProtocol::Greeting() const {
    if (m_side == Side::Server) return {};
    return Frame(NetMessage::Hello(kMagic, m_version));
}

// Leaves the step's reply and messages alone, so a refusal, or messages decoded before the bad
// frame, still reach the caller with the error.
void PeerProtocol::Fail(Step& step, std::string error) {
    m_failed = true;
    step.error = std::move(error);
}

PeerProtocol::Step PeerProtocol::Receive(std::span<const uint8_t> bytes) {
    Step step;
    if (m_failed) {
        step.error = "connection already failed";
        return step;
    }
    auto fed = m_codec.Feed(bytes);
    if (!fed.frames.empty()) m_frameAge = 0;  // the next frame's clock starts now
    for (const auto& frame : fed.frames) {
        HandleFrame(frame, step);
        if (m_failed) return step;
    }
    if (fed.error != FrameError::None) {
        std::string why = FrameErrorText(fed.error);
        if (fed.error == FrameError::TooLong) why += " (over " + std::to_string(m_maxFrameSize) + " bytes)";
        Fail(step, why);
    }
    return step;
}

void PeerProtocol::HandleFrame(std::span<const uint8_t> frame, Step& step) {
    auto decoded = NetMessage::Decode(frame);
    if (!decoded.message) {
        Fail(step, "malformed message: " + decoded.error);
        return;
    }
    NetMessage& m = *decoded.message;
    bool handshake = m.kind == NetMessageKind::Hello || m.kind == NetMessageKind::Welcome;
    if (m_connected) {
        if (handshake) {
            Fail(step, "a second handshake");
            return;
        }
        step.messages.push_back(std::move(m));
        return;
    }
    NetMessageKind expected = m_side == Side::Server ? NetMessageKind::Hello : NetMessageKind::Welcome;
    if (m.kind != expected || m.magic != kMagic) {
        Fail(step, std::string("expected a handshake, got a ") + NetMessageKindName(m.kind) + " message" +
                       (m.kind == expected ? " with a wrong magic" : ""));
        return;
    }
    // Checked before the connection number: a version 1 client that gets a welcome with version 2
    // and number -1 reports the two versions here and never looks at the -1.
    if (m.version != m_version) {
        if (m_side == Side::Server) {
            step.reply = Frame(NetMessage::Welcome(kMagic, m_version, kRefusedVersion));
            Fail(step, "protocol version " + std::to_string(m.version) + ", this build speaks " +
                           std::to_string(m_version));
        } else {
            Fail(step, "the server speaks protocol version " + std::to_string(m.version) + ", this build " +
                           std::to_string(m_version));
        }
        return;
    }
    if (m_side == Side::Server) {
        step.reply = Frame(NetMessage::Welcome(kMagic, m_version, m_connectionId));
    } else {
        // Must come before the test for negative numbers, which -2 would also match, losing the
        // specific reason.
        if (m.connectionId == kRefusedFull) {
            Fail(step, "the server is full: it serves as many connections as it takes");
            return;
        }
        if (m.connectionId < 0) {
            Fail(step, "the server refused the connection");
            return;
        }
        m_connectionId = m.connectionId;
    }
    m_connected = true;
    step.connected = true;
}

// The version should be the one the client speaks, or its version check fails first and it never
// reports a full server.
std::vector<uint8_t> PeerProtocol::RefusalFull(int32_t version) {
    return Frame(NetMessage::Welcome(kMagic, version, kRefusedFull));
}

bool PeerProtocol::FrameOverdue(double dt, double limit) {
    if (m_failed || m_codec.Buffered() == 0) {
        m_frameAge = 0;
        return false;
    }
    // Only a completed frame or an empty buffer resets the age, so trickling bytes does not buy
    // time. With a limit of 5 and steps of 2 the age goes 2, 4, 6 and the third call returns true.
    m_frameAge += dt;
    return m_frameAge >= limit;
}

std::string PeerProtocol::EndOfStream() const {
    if (m_failed) return {};
    // Tested before the handshake, so a stream cut in the middle of the hello is reported as a
    // truncated frame.
    if (m_codec.Finish() == FrameError::Truncated) return FrameErrorText(FrameError::Truncated);
    if (!m_connected) return "closed during the handshake";
    return {};
}

}  // namespace ktv
