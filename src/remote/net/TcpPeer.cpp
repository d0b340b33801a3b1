#include "remote/net/TcpPeer.h"

namespace ktv {

TcpPeer::TcpPeer(asio::ip::tcp::socket socket, size_t maxQueuedBytes)
    : m_socket(std::move(socket)), m_maxQueuedBytes(maxQueuedBytes) {
    asio::error_code ec;
    auto endpoint = m_socket.remote_endpoint(ec);
    m_remote = ec ? std::string("(unknown peer)") : endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
    m_socket.set_option(asio::ip::tcp::no_delay(true), ec);  // small calls, latency matters more than packets
}

TcpPeer::~TcpPeer() {
    asio::error_code ec;
    m_socket.close(ec);
}

void TcpPeer::Start(DataHandler onData, CloseHandler onClose) {
    m_onData = std::move(onData);
    m_onClose = std::move(onClose);
    DoRead();
}

void TcpPeer::DoRead() {
    if (!m_open) return;
    m_socket.async_read_some(asio::buffer(m_readBuffer),
                             [self = shared_from_this()](const asio::error_code& ec, size_t n) {
                                 if (!self->m_open) return;
                                 if (self->m_closeAfterSend) {
                                     // Closing: what the peer still sends is read and dropped, so
                                     // the close is an orderly end of stream, not a reset that
                                     // could lose the last frame sent.
                                     if (ec) {
                                         self->Finish();
                                         return;
                                     }
                                     self->DoRead();
                                     return;
                                 }
                                 if (ec) {
                                     self->Fail(ec == asio::error::eof ? std::string() : ec.message());
                                     return;
                                 }
                                 if (self->m_onData) {
                                     // Keep the handler alive even if it closes this peer.
                                     auto onData = self->m_onData;
                                     onData(std::span<const uint8_t>(self->m_readBuffer.data(), n));
                                 }
                                 self->DoRead();
                             });
}

bool TcpPeer::Send(std::vector<uint8_t> bytes) {
    if (!m_open || m_closeAfterSend) return false;
    if (bytes.empty()) return true;
    if (m_queuedBytes + bytes.size() > m_maxQueuedBytes) {
        std::string reason = "send queue over " + std::to_string(m_maxQueuedBytes) + " bytes (the peer stopped reading)";
        m_open = false;
        m_onData = nullptr;
        m_queue.clear();
        asio::error_code ec;
        m_socket.close(ec);
        asio::post(m_socket.get_executor(), [self = shared_from_this(), reason] {
            auto onClose = std::move(self->m_onClose);
            self->m_onClose = nullptr;
            if (onClose) onClose(reason);
        });
        return false;
    }
    m_queuedBytes += bytes.size();
    m_queue.push_back(std::move(bytes));
    if (m_onQueued) {
        // The owner writes it out with Flush(), once for everything sent in its frame.
        if (!m_flushPending) {
            m_flushPending = true;
            m_onQueued(*this);
        }
        return true;
    }
    DoWrite();
    return true;
}

void TcpPeer::DeferWrites(QueuedHandler onQueued) { m_onQueued = std::move(onQueued); }

void TcpPeer::Flush() {
    m_flushPending = false;
    DoWrite();
}

void TcpPeer::DoWrite() {
    if (m_writing || m_queue.empty() || !m_socket.is_open()) return;
    m_writing = true;
    m_inFlight.clear();
    while (!m_queue.empty()) {
        m_inFlight.push_back(std::move(m_queue.front()));
        m_queue.pop_front();
    }
    std::vector<asio::const_buffer> buffers;
    buffers.reserve(m_inFlight.size());
    for (const auto& b : m_inFlight) buffers.emplace_back(asio::buffer(b));
    asio::async_write(m_socket, buffers, [self = shared_from_this()](const asio::error_code& ec, size_t n) {
        self->m_writing = false;
        self->m_queuedBytes -= std::min(self->m_queuedBytes, n);
        self->m_inFlight.clear();
        if (ec) {
            if (self->m_open && !self->m_closeAfterSend) self->Fail(ec.message());
            else self->Finish();
            return;
        }
        if (!self->m_queue.empty()) {
            // Deferred: what was queued meanwhile waits for the owner's next flush.
            if (self->m_onQueued && !self->m_closeAfterSend) {
                if (!self->m_flushPending) {
                    self->m_flushPending = true;
                    self->m_onQueued(*self);
                }
            } else {
                self->DoWrite();
            }
        } else if (self->m_closeAfterSend) {
            self->Shutdown();
        }
    });
}

void TcpPeer::Fail(const std::string& reason) {
    if (!m_open) return;
    m_open = false;
    m_onData = nullptr;
    asio::error_code ec;
    m_socket.close(ec);
    auto onClose = std::move(m_onClose);
    m_onClose = nullptr;
    if (onClose) onClose(reason);
}

void TcpPeer::Close() {
    m_open = false;
    m_closeAfterSend = false;
    m_onData = nullptr;
    m_onClose = nullptr;
    m_queue.clear();
    asio::error_code ec;
    m_socket.close(ec);
}

void TcpPeer::CloseAfterSend() {
    if (!m_open) return;
    m_closeAfterSend = true;
    m_onData = nullptr;
    m_onClose = nullptr;
    m_onQueued = nullptr;
    if (!m_writing && m_queue.empty()) Shutdown();
    else DoWrite();  // what was held for a flush goes now
}

void TcpPeer::Shutdown() {
    // Everything queued is sent: end our direction; the read side ends the rest when the
    // peer closes too (or the owner closes it after a while).
    asio::error_code ec;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    if (ec) Finish();
}

void TcpPeer::Finish() {
    m_open = false;
    asio::error_code ec;
    m_socket.close(ec);
}

}  // namespace ktv
