#pragma once
// Helpers for the networking tests: a frame pump with a wall-clock fail-safe, and a raw TCP
// peer on loopback that speaks (or breaks) the protocol by hand.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "NetBytes.h"
#include "app/Frame.h"
#include "remote/net/FrameCodec.h"
#include "remote/net/NetMessage.h"
#include "remote/net/PeerProtocol.h"

namespace ktv::nettest {

// Runs frames of dt until done() holds. The wall-clock bound only keeps a broken test from
// hanging; loopback delivery normally takes a handful of frames.
template <class Pred>
bool Pump(Frame& frame, Pred done, double dt = 0.0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        frame.Update(dt);
    }
    return true;
}

// A blocking-free raw socket driven from the test's own loop: it never touches the
// networking layer's context.
class RawPeer {
public:
    RawPeer() : m_socket(m_context) {}

    void Connect(uint16_t port) {
        m_socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
        m_socket.set_option(asio::ip::tcp::no_delay(true));
        m_socket.non_blocking(true);
    }
    void Adopt(asio::ip::tcp::socket&& socket) {
        m_socket = std::move(socket);
        m_socket.set_option(asio::ip::tcp::no_delay(true));
        m_socket.non_blocking(true);
    }
    asio::io_context& Context() { return m_context; }

    void Send(const Bytes& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            asio::error_code ec;
            size_t n = m_socket.write_some(asio::buffer(bytes.data() + done, bytes.size() - done), ec);
            if (ec == asio::error::would_block) continue;  // small test writes: the buffer drains at once
            if (ec) return;
            done += n;
        }
    }
    void Send(const NetMessage& message) { Send(PeerProtocol::Frame(message)); }
    void ShutdownSend() {
        asio::error_code ec;
        m_socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    }

    // Reads whatever has arrived; true once the other end has closed.
    bool Closed() {
        Drain();
        return m_closed;
    }
    // Complete messages received so far, decoded.
    std::vector<NetMessage> Messages() {
        Drain();
        std::vector<NetMessage> out;
        FrameCodec codec;
        for (auto& f : codec.Feed(m_received).frames)
            if (auto d = NetMessage::Decode(f); d.message) out.push_back(std::move(*d.message));
        return out;
    }
    size_t ReceivedBytes() {
        Drain();
        return m_received.size();
    }

private:
    void Drain() {
        if (m_closed) return;
        uint8_t buf[65536];
        for (;;) {
            asio::error_code ec;
            size_t n = m_socket.read_some(asio::buffer(buf), ec);
            if (ec == asio::error::would_block) return;
            if (ec) {
                m_closed = true;
                return;
            }
            m_received.insert(m_received.end(), buf, buf + n);
        }
    }

    asio::io_context m_context;
    asio::ip::tcp::socket m_socket;
    Bytes m_received;
    bool m_closed = false;
};

}  // namespace ktv::nettest
