// Built as C++17 (see the header): the only file that includes websocketpp.
#include "webremote/WebSocketTransport.h"

#undef ASIO_NO_DEPRECATED  // websocketpp 0.8.2 still names io_service and its deprecated calls
#include <map>

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

namespace ktv {

namespace {
using Server = websocketpp::server<websocketpp::config::asio>;
using Hdl = websocketpp::connection_hdl;
}  // namespace

// Shared by the public methods and the endpoint's callbacks. byId and byHdl mirror each other:
// OnOpen fills both, OnClose and Stop empty both, and a change to one must be made to the other.
struct WebSocketTransport::Impl : std::enable_shared_from_this<Impl> {
    explicit Impl(asio::io_context& context) : io(context) {}

    asio::io_context& io;
    Server server;
    Handlers handlers;
    bool initialised = false;
    bool listening = false;
    bool stopped = false;
    uint16_t port = 0;
    // Counts up and is not reset by Stop, so a late call with an old id finds nothing instead of a
    // newer connection.
    ConnectionId nextId = 1;
    std::map<ConnectionId, Hdl> byId;
    // A connection_hdl is a weak pointer without an operator<. Ordering by owner also keeps the
    // key stable once the connection has expired.
    std::map<Hdl, ConnectionId, std::owner_less<Hdl>> byHdl;

    // Null both for an unknown id and for a handle whose connection has gone, so callers need one
    // check.
    Server::connection_ptr Con(ConnectionId id) const {
        auto it = byId.find(id);
        if (it == byId.end()) return nullptr;
        websocketpp::lib::error_code ec;
        // The cast is needed because get_con_from_hdl is not const, while const methods such as
        // Buffered look connections up here.
        auto con = const_cast<Server&>(server).get_con_from_hdl(it->second, ec);
        return ec ? nullptr : con;
    }

    // Answers plain HTTP requests; upgrades go through OnValidate. The handler must produce its
    // whole reply before returning, as the response is sent once this callback ends.
    void OnHttp(Hdl hdl) {
        websocketpp::lib::error_code ec;
        auto con = server.get_con_from_hdl(hdl, ec);
        if (ec) return;
        HttpResponse out;
        if (!stopped && handlers.http) {
            const auto& req = con->get_request();
            HttpRequest in{req.get_method(), req.get_uri(), req.get_header("If-None-Match"),
                           req.get_header("Accept-Encoding")};
            out = handlers.http(in);
        } else {
            // Reached while stopped or when no http handler is set; the default status of 404
            // would wrongly say that the page does not exist.
            out.status = 503;
        }
        con->set_status(static_cast<websocketpp::http::status_code::value>(out.status));
        for (auto& [k, v] : out.headers) con->replace_header(k, v);
        con->set_body(std::move(out.body));
    }

    // Runs before the upgrade is accepted; false refuses it, so no id is assigned and the open
    // handler is not called.
    bool OnValidate(Hdl hdl) {
        if (stopped) return false;
        websocketpp::lib::error_code ec;
        auto con = server.get_con_from_hdl(hdl, ec);
        if (ec) return false;
        // The resource includes the query, so "/ws?x=1" is answered with 404 too.
        if (con->get_resource() != "/ws") {
            con->set_status(websocketpp::http::status_code::not_found);
            return false;
        }
        return true;
    }

    void OnOpen(Hdl hdl) {
        websocketpp::lib::error_code ec;
        auto con = server.get_con_from_hdl(hdl, ec);
        if (ec) return;
        // A handshake under way when Stop ran can still complete; it is closed here without
        // getting an id.
        if (stopped) {
            con->close(1001, "box stopping", ec);
            return;
        }
        // Both maps are filled before the open handler runs, so the handler can already Send to or
        // Close this id.
        ConnectionId id = nextId++;
        byId[id] = hdl;
        byHdl[hdl] = id;
        std::string remote = con->get_raw_socket().remote_endpoint(ec).address().to_string(ec);
        if (handlers.open) handlers.open(id, remote);
    }

    // Serves the close and the fail callbacks. A failed handshake has no entry and returns early,
    // so the close handler hears only of ids given out by OnOpen. The entries go first: a Send to
    // this id from the handler returns false.
    void OnClose(Hdl hdl) {
        auto it = byHdl.find(hdl);
        if (it == byHdl.end()) return;
        ConnectionId id = it->second;
        byHdl.erase(it);
        byId.erase(id);
        if (!stopped && handlers.close) handlers.close(id);
    }

    void OnMessage(Hdl hdl, Server::message_ptr msg) {
        if (stopped) return;
        auto it = byHdl.find(hdl);
        if (it == byHdl.end()) return;
        ConnectionId id = it->second;
        // A binary frame's payload is not passed on, only the id of its sender.
        if (msg->get_opcode() == websocketpp::frame::opcode::text) {
            if (handlers.text) handlers.text(id, msg->get_payload());
        } else if (handlers.binary) {
            handlers.binary(id);
        }
    }
};

WebSocketTransport::WebSocketTransport(asio::io_context& io) : m_impl(std::make_shared<Impl>(io)) {}

WebSocketTransport::~WebSocketTransport() {
    Stop();
    // Before the first successful init_asio the endpoint has nothing queued on the context, so
    // there is nothing to wait for.
    if (!m_impl->initialised) return;
    // Closing connections still have handlers queued that reach the endpoint: it stays alive
    // until they have run (or the context goes, which drops them with it).
    auto timer = std::make_shared<asio::steady_timer>(m_impl->io, std::chrono::seconds(3));
    // The callback owns the timer as well as the state: destroying the timer would cancel the
    // wait. The 3 s outlast the default close handshake limit of 1000 ms.
    timer->async_wait([keep = m_impl, timer](const asio::error_code&) {});
}

// Endpoint setup happens once, but limits and handlers are taken afresh on each call, so Listen
// can follow a Stop.
std::string WebSocketTransport::Listen(const std::string& address, uint16_t port, const Limits& limits,
                                       Handlers handlers) {
    Impl& d = *m_impl;
    // Refused before anything is changed, so the running server keeps its handlers and limits.
    if (d.listening) return "already listening";
    websocketpp::lib::error_code ec;
    asio::error_code aec;
    // Takes numeric addresses only: "localhost" is refused as a bad address.
    auto ip = asio::ip::make_address(address.empty() ? "0.0.0.0" : address, aec);
    if (aec) return "bad listen address \"" + address + "\"";
    if (!d.initialised) {
        // An endpoint accepts init_asio only once, hence the flag. It is set after success, so a
        // failed attempt can be repeated.
        d.server.init_asio(&d.io, ec);
        if (ec) return "cannot start the web server: " + ec.message();
        d.initialised = true;
        d.server.clear_access_channels(websocketpp::log::alevel::all);
        d.server.clear_error_channels(websocketpp::log::elevel::all);
        // Lets the same port be bound again soon after a stop, while old connections linger in
        // TIME_WAIT.
        d.server.set_reuse_addr(true);
        d.server.set_listen_backlog(64);
        // Replies and pushes are small frames written back to back: without this, the second
        // waits for the browser's delayed acknowledgement of the first (40 ms on Linux).
        // (After the accept: the socket init hook runs before the socket is open.)
        std::weak_ptr<Impl> weak = m_impl;
        // The callbacks hold weak pointers because Impl owns the server and the server owns them;
        // a strong pointer would form a cycle and Impl would never be freed.
        d.server.set_tcp_post_init_handler([weak](Hdl h) {
            auto s = weak.lock();
            if (!s) return;
            websocketpp::lib::error_code ec;
            auto con = s->server.get_con_from_hdl(h, ec);
            asio::error_code ignored;
            if (!ec) con->get_raw_socket().set_option(asio::ip::tcp::no_delay(true), ignored);
        });
        d.server.set_http_handler([weak](Hdl h) {
            if (auto s = weak.lock()) s->OnHttp(h);
        });
        d.server.set_validate_handler([weak](Hdl h) {
            auto s = weak.lock();
            return s && s->OnValidate(h);
        });
        d.server.set_open_handler([weak](Hdl h) {
            if (auto s = weak.lock()) s->OnOpen(h);
        });
        d.server.set_close_handler([weak](Hdl h) {
            if (auto s = weak.lock()) s->OnClose(h);
        });
        d.server.set_fail_handler([weak](Hdl h) {
            if (auto s = weak.lock()) s->OnClose(h);
        });
        d.server.set_message_handler([weak](Hdl h, Server::message_ptr m) {
            if (auto s = weak.lock()) s->OnMessage(h, std::move(m));
        });
    }
    d.server.set_max_message_size(limits.maxMessageBytes);
    d.server.set_max_http_body_size(limits.maxHttpBodyBytes);
    d.server.set_open_handshake_timeout(limits.openHandshakeMs);
    d.server.set_close_handshake_timeout(limits.closeHandshakeMs);
    // Handlers are in place and stopped is cleared before listening starts, so the first
    // connection finds both ready.
    d.handlers = std::move(handlers);
    d.stopped = false;
    d.server.listen(asio::ip::tcp::endpoint(ip, port), ec);
    if (ec) return "cannot listen on " + ip.to_string() + ":" + std::to_string(port) + ": " + ec.message();
    d.server.start_accept(ec);
    if (ec) {
        websocketpp::lib::error_code ignored;
        // Gives the port back, so a later Listen does not meet a half-started server.
        d.server.stop_listening(ignored);
        return "cannot accept on " + ip.to_string() + ":" + std::to_string(port) + ": " + ec.message();
    }
    auto local = d.server.get_local_endpoint(aec);
    // With port 0 the system picks one, and this is where its number becomes known. If it cannot
    // be read, the requested port is kept.
    d.port = aec ? port : local.port();
    d.listening = true;
    return {};
}

// Keeps its last value after Stop, so check Listening() first.
uint16_t WebSocketTransport::Port() const { return m_impl->port; }
bool WebSocketTransport::Listening() const { return m_impl->listening; }

bool WebSocketTransport::Send(ConnectionId id, const std::string& text) {
    auto con = m_impl->Con(id);
    if (!con) return false;
    // send returns an error code, so no error means true. True says the text was queued, not that
    // the browser received it.
    return !con->send(text, websocketpp::frame::opcode::text);
}

void WebSocketTransport::Close(ConnectionId id, uint16_t code, const std::string& reason) {
    auto con = m_impl->Con(id);
    if (!con) return;
    websocketpp::lib::error_code ec;
    // Only starts the closing handshake: the id stays known until OnClose runs. An error is
    // dropped, as there is nothing more to close.
    con->close(code, reason, ec);
}

size_t WebSocketTransport::Buffered(ConnectionId id) const {
    auto con = m_impl->Con(id);
    return con ? con->get_buffered_amount() : 0;
}

size_t WebSocketTransport::Connections() const { return m_impl->byId.size(); }

// The destructor calls this too, so a second call returns at once. stopped is set first, which
// silences callbacks that arrive while the connections close.
void WebSocketTransport::Stop() {
    Impl& d = *m_impl;
    if (d.stopped) return;
    d.stopped = true;
    if (!d.initialised) return;
    websocketpp::lib::error_code ec;
    if (d.listening) d.server.stop_listening(ec);
    d.listening = false;
    for (auto& [id, hdl] : d.byId) {
        auto con = d.server.get_con_from_hdl(hdl, ec);
        if (!ec) con->close(1001, "box stopping", ec);
    }
    // Close callbacks that arrive later find no entry.
    d.byId.clear();
    d.byHdl.clear();
    // Frees what the handlers captured now, since Impl itself may outlive the transport by
    // seconds.
    d.handlers = {};
}

}  // namespace ktv
