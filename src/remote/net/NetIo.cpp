#include "remote/net/NetIo.h"

#include <asio.hpp>

#include "app/Log.h"

namespace ktv {

struct NetIo::Impl {
    asio::io_context context{1};
    // Keeps poll() from stopping the context when it runs out of work.
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(context);
};

NetIo::NetIo(Frame& frame) : m_impl(std::make_unique<Impl>()), m_frame(frame) {
    m_poller = m_frame.AddPoller([this] { Poll(); });
}

NetIo::~NetIo() {
    m_frame.Remove(m_poller);
    m_impl->guard.reset();
}

asio::io_context& NetIo::Context() { return m_impl->context; }

void NetIo::Poll() {
    try {
        // A bounded share per frame: handlers that keep making ready work (a flood of
        // arrivals, an accept failing at once) must not hold the frame loop. What is left
        // runs in the next frame.
        auto start = std::chrono::steady_clock::now();
        for (size_t n = 0; n < maxHandlersPerPoll; ++n) {
            if (m_impl->context.poll_one() == 0) break;
            if ((n & 63) == 63 && std::chrono::steady_clock::now() - start >= maxPollTime) break;
        }
    } catch (const std::exception& e) {
        // A handler's exception must not end the frame loop; the context stays usable.
        Debug::LogError(std::string("Network handler failed: ") + e.what());
        if (m_impl->context.stopped()) m_impl->context.restart();
    }
    afterPoll.Invoke();
}

bool NetIo::RunOneFor(std::chrono::microseconds timeout) {
    try {
        return m_impl->context.run_one_for(timeout) > 0;
    } catch (const std::exception& e) {
        Debug::LogError(std::string("Network handler failed: ") + e.what());
        if (m_impl->context.stopped()) m_impl->context.restart();
        return true;
    }
}

void NetIo::Wake() { asio::post(m_impl->context, [] {}); }

}  // namespace ktv

