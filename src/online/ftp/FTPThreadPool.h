#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ktv {

// A few worker threads for blocking transfers (FTP with its own easy handles), so the main
// thread never waits on the network. Jobs get the pool's stop flag; they should end soon after
// it is set. The destructor sets it and joins every worker. One pool per Services run: the
// frame owns it, so no transfer outlives the run.
class FTPThreadPool {
public:
    using Job = std::function<void(const std::atomic<bool>& stopping)>;

    // The current run's pool, made on first use. Needs a current Services.
    static std::shared_ptr<FTPThreadPool> Current();

    explicit FTPThreadPool(size_t threads = 2);
    ~FTPThreadPool();
    FTPThreadPool(const FTPThreadPool&) = delete;
    FTPThreadPool& operator=(const FTPThreadPool&) = delete;

    void Queue(Job job);
    // Jobs queued or running.
    size_t Busy() const;
    // Blocks until no job is queued or running, or timeoutMs has passed; true when idle. For
    // tools and tests with nothing else to do; the app never blocks on it.
    bool WaitIdle(int timeoutMs);

private:
    void Work();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    size_t m_running = 0;
    std::atomic<bool> m_stopping{false};
    std::vector<std::thread> m_threads;
};

}  // namespace ktv
