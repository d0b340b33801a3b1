/*
 * Sends and receives IPv4 datagrams through asio, with Open, Bind and SendTo returning failures as
 * text. After Open or Bind, SendTo sends at once, while ReceiveOnce waits for a single datagram
 * and calls back later from the io context. The state lives in a shared Impl that a pending
 * receive keeps alive, even past the UdpSocket itself. Close bumps a generation counter so that
 * such a receive ends without a callback.
 */
#include "remote/net/UdpSocket.h"

#include <array>

#include <asio.hpp>

#include "remote/net/NetIo.h"

namespace ktv {

struct UdpSocket::Impl {
    explicit Impl(asio::io_context& context) : socket(context) {}
    asio::ip::udp::socket socket;
    // 65536 bytes, more than the 65507 an IPv4 UDP datagram can carry, so none is cut short.
    std::array<char, 64 * 1024> buffer{};
    asio::ip::udp::endpoint sender;
    uint64_t generation = 0;  // bumped by Close: a completion from before it is stale
    bool receiving = false;
};

UdpSocket::UdpSocket(NetIo& io) : m_impl(std::make_shared<Impl>(io.Context())) {}

UdpSocket::~UdpSocket() { Close(); }

std::optional<std::string> UdpSocket::Open(bool broadcast) {
    Close();
    asio::error_code ec;
    auto& s = m_impl->socket;
    s.open(asio::ip::udp::v4(), ec);
    // Makes SendTo return an error when the send buffer is full, where it would otherwise stall
    // the caller.
    if (!ec) s.non_blocking(true, ec);
    if (!ec && broadcast) s.set_option(asio::socket_base::broadcast(true), ec);
    if (ec) {
        std::string error = ec.message();
        Close();
        return error;
    }
    return std::nullopt;
}

std::optional<std::string> UdpSocket::Bind(const std::string& address, uint16_t port, bool broadcast) {
    asio::error_code ec;
    // Parsed before Open, so a bad address leaves a socket that is already open as it was.
    auto ip = asio::ip::make_address_v4(address, ec);
    if (ec) return "bad address \"" + address + "\"";
    if (auto error = Open(broadcast)) return error;
    auto& s = m_impl->socket;
    // Has to be set before bind to have an effect on it.
    s.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) s.bind(asio::ip::udp::endpoint(ip, port), ec);
    if (ec) {
        std::string error = ec.message();
        Close();
        return error;
    }
    return std::nullopt;
}

std::optional<std::string> UdpSocket::SendTo(std::string_view payload, const std::string& address, uint16_t port) {
    asio::error_code ec;
    auto ip = asio::ip::make_address_v4(address, ec);
    if (ec) return "bad address \"" + address + "\"";
    if (!m_impl->socket.is_open()) return std::string("the socket is closed");
    m_impl->socket.send_to(asio::buffer(payload.data(), payload.size()), asio::ip::udp::endpoint(ip, port), 0, ec);
    if (ec) return ec.message();
    return std::nullopt;
}

bool UdpSocket::ReceiveOnce(std::function<void(const UdpDatagram&)> onReceive) {
    auto impl = m_impl;
    // One receive at a time, since buffer and sender are shared by all of them.
    if (!impl->socket.is_open() || impl->receiving) return false;
    impl->receiving = true;
    uint64_t generation = impl->generation;
    impl->socket.async_receive_from(
        asio::buffer(impl->buffer), impl->sender,
        [impl, generation, onReceive = std::move(onReceive)](const asio::error_code& ec, size_t n) {
            // Returns before touching receiving, which may by now belong to a receive started
            // after a reopen.
            if (generation != impl->generation) return;
            // Cleared before the callback, so onReceive can call ReceiveOnce again; the datagram
            // it gets is a copy, apart from the buffer.
            impl->receiving = false;
            if (ec) return;  // nothing arrived: the caller may wait again
            UdpDatagram datagram;
            datagram.senderAddress = impl->sender.address().to_string();
            datagram.senderPort = impl->sender.port();
            datagram.payload.assign(impl->buffer.data(), n);
            onReceive(datagram);
        });
    return true;
}

void UdpSocket::Close() {
    ++m_impl->generation;
    m_impl->receiving = false;
    asio::error_code ec;
    m_impl->socket.close(ec);
}

bool UdpSocket::IsOpen() const { return m_impl->socket.is_open(); }

// Tells the port the system picked after a Bind to port 0; a closed socket gives 0.
uint16_t UdpSocket::LocalPort() const {
    asio::error_code ec;
    auto endpoint = m_impl->socket.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

}  // namespace ktv
