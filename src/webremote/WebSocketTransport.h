#pragma once
// The web remote's HTTP and WebSocket server on the run's asio context (websocketpp).
// This header and WebSocketTransport.cpp stay valid C++17: websocketpp 0.8.2's headers do not
// compile as C++20 (template-id constructors), so only that one file includes them, built as
// C++17, and everything else of the web remote talks to it through this interface.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace asio {
class io_context;
}

namespace ktv {

class WebSocketTransport {
public:
    using ConnectionId = uint64_t;

    struct HttpRequest {
        std::string method;
        std::string resource;  // path and query, as sent
        std::string ifNoneMatch;
        std::string acceptEncoding;
    };
    struct HttpResponse {
        int status = 404;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
    };

    struct Limits {
        size_t maxMessageBytes = 16 * 1024;   // a larger frame closes the connection (1009)
        size_t maxHttpBodyBytes = 4 * 1024;   // requests carry no body
        long openHandshakeMs = 5000;
        long closeHandshakeMs = 1000;
    };

    struct Handlers {
        std::function<HttpResponse(const HttpRequest&)> http;
        std::function<void(ConnectionId, const std::string& remote)> open;
        std::function<void(ConnectionId, const std::string& text)> text;
        std::function<void(ConnectionId)> binary;  // a binary frame: no use in our protocol
        std::function<void(ConnectionId)> close;   // after open: the connection is gone
    };

    explicit WebSocketTransport(asio::io_context& io);
    ~WebSocketTransport();
    WebSocketTransport(const WebSocketTransport&) = delete;
    WebSocketTransport& operator=(const WebSocketTransport&) = delete;

    // Listens on address ("" or "0.0.0.0": every address) and port (0: any free one).
    // Empty on success, else why not.
    std::string Listen(const std::string& address, uint16_t port, const Limits& limits, Handlers handlers);
    uint16_t Port() const;
    bool Listening() const;

    // False when the connection is gone or the send failed.
    bool Send(ConnectionId id, const std::string& text);
    void Close(ConnectionId id, uint16_t code, const std::string& reason);
    // Bytes queued for a connection and not yet written (a reader that does not keep up).
    size_t Buffered(ConnectionId id) const;
    size_t Connections() const;
    // Stops listening and closes every connection (1001); handlers are not called after this.
    void Stop();

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

}  // namespace ktv
