#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ktv {

class NetIo;

struct UdpDatagram {
    std::string senderAddress;  // dotted IPv4
    uint16_t senderPort = 0;
    std::string payload;
};

// A UDP socket for host discovery, on the network's asio context: sends are non-blocking,
// a receive completes inside the frame's poll (on the main thread). Errors come back as
// text, e.g. for the log line of a broadcast whose socket has been closed.
class UdpSocket {
public:
    explicit UdpSocket(NetIo& io);
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // An IPv4 socket without a fixed port (the system picks one at the first send). An open
    // socket is closed first.
    std::optional<std::string> Open(bool broadcast);
    // An IPv4 socket bound to address:port, with address reuse so that a listener opened again
    // at once gets its port. An open socket is closed first.
    std::optional<std::string> Bind(const std::string& address, uint16_t port, bool broadcast);
    std::optional<std::string> SendTo(std::string_view payload, const std::string& address, uint16_t port);
    // Waits for one datagram. False when closed or already waiting. The callback never runs
    // after Close, even for a datagram that arrived before it.
    bool ReceiveOnce(std::function<void(const UdpDatagram&)> onReceive);
    void Close();

    bool IsOpen() const;
    uint16_t LocalPort() const;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

}  // namespace ktv
