#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <asio.hpp>

namespace ktv {

// One TCP stream carried out by asio: reads whatever arrives and hands it on, queues writes
// without ever blocking. A peer that stops reading is cut off once its queue passes the
// limit. Callbacks only ever run from asio handlers (inside the frame's poll), never from
// inside Send or Close, and never after Close.
class TcpPeer : public std::enable_shared_from_this<TcpPeer> {
public:
    using DataHandler = std::function<void(std::span<const uint8_t>)>;
    // Empty reason: the other end closed the stream cleanly.
    using CloseHandler = std::function<void(const std::string& reason)>;

    TcpPeer(asio::ip::tcp::socket socket, size_t maxQueuedBytes);
    ~TcpPeer();
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    void Start(DataHandler onData, CloseHandler onClose);
    // From now on Send only queues, and calls onQueued the first time after each Flush(); the
    // owner then calls Flush() once per frame, so a peer gets one write for all it was sent
    // in a frame (a crowd's joins each send a frame to every connection).
    using QueuedHandler = std::function<void(TcpPeer&)>;
    void DeferWrites(QueuedHandler onQueued);
    void Flush();
    // False when the peer is closed or this write overflowed its queue (it is then closed and
    // its close handler runs at the next poll).
    bool Send(std::vector<uint8_t> bytes);
    // Closes at once; no callback.
    void Close();
    // Stops delivering data, sends what is queued, ends the stream, and reads and drops what
    // the peer still sends until it closes too; no callback. The owner closes a peer that
    // stays open after that for good with Close().
    void CloseAfterSend();

    bool IsOpen() const { return m_open; }
    size_t QueuedBytes() const { return m_queuedBytes; }
    const std::string& RemoteText() const { return m_remote; }

private:
    void DoRead();
    void DoWrite();
    void Fail(const std::string& reason);
    void Shutdown();
    void Finish();

    asio::ip::tcp::socket m_socket;
    size_t m_maxQueuedBytes;
    std::string m_remote;
    std::array<uint8_t, 64 * 1024> m_readBuffer{};
    std::deque<std::vector<uint8_t>> m_queue;
    std::vector<std::vector<uint8_t>> m_inFlight;
    size_t m_queuedBytes = 0;  // queued plus in flight
    bool m_writing = false;
    bool m_flushPending = false;
    bool m_open = true;
    bool m_closeAfterSend = false;
    DataHandler m_onData;
    CloseHandler m_onClose;
    QueuedHandler m_onQueued;
};

}  // namespace ktv
