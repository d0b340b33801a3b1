#pragma once
#include <chrono>
#include <cstddef>
#include <memory>

#include "app/Event.h"
#include "app/Frame.h"

namespace asio {
class io_context;
}

namespace ktv {

// The one asio context of the networking layer, polled once per frame from a frame poller:
// every socket handler runs on the main thread and nothing here starts a thread. Whatever
// uses the context must be destroyed before this object, and this object before the frame.
class NetIo {
public:
    explicit NetIo(Frame& frame);
    ~NetIo();
    NetIo(const NetIo&) = delete;
    NetIo& operator=(const NetIo&) = delete;

    asio::io_context& Context();
    Frame& GetFrame() { return m_frame; }
    // Runs the ready handlers now (the frame does this once per frame), at most
    // maxHandlersPerPoll of them or for about maxPollTime; the rest wait for the next poll.
    void Poll();
    size_t maxHandlersPerPoll = 20000;
    std::chrono::microseconds maxPollTime{8000};
    // For a loop with no display to pace it: waits up to timeout for a ready handler and runs
    // it, on the calling (main) thread; true when one ran. Wake() from any thread ends the wait,
    // so a headless instance answers the network and its input at once instead of a frame later.
    bool RunOneFor(std::chrono::microseconds timeout);
    void Wake();

    // After each poll: the managers' per-frame work (queued local messages, value updates).
    Event<> afterPoll;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    Frame& m_frame;
    Frame::CallbackId m_poller = 0;
};

}  // namespace ktv
