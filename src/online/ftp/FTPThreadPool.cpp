/*
 * Runs queued blocking jobs on worker threads that share one mutex-guarded queue. Queue() adds a
 * job and wakes one worker; Work() takes jobs from the front, runs them outside the lock and
 * counts them in m_running, so Busy() and WaitIdle() see queued and running jobs together.
 * Destruction discards the waiting jobs but waits for the running ones, which can watch the stop
 * flag.
 */
#include "online/ftp/FTPThreadPool.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/Log.h"
#include "app/RunContext.h"

namespace ktv {

namespace {
// A weak reference cannot keep a finished run's pool alive: once its frame lets go, lock() gives
// null and the next run gets a new pool.
std::weak_ptr<FTPThreadPool>& CurrentPool() {
    static std::weak_ptr<FTPThreadPool> pool;
    return pool;
}
}  // namespace

std::shared_ptr<FTPThreadPool> FTPThreadPool::Current() {
    auto& slot = CurrentPool();
    if (auto pool = slot.lock()) return pool;
    auto* services = RunContext::CurrentOrNull();
    if (!services) {
        std::fprintf(stderr, "ktv: an FTP transfer was queued without a Services run\n");
        std::abort();
    }
    auto pool = std::make_shared<FTPThreadPool>();
    slot = pool;
    // Only the frame owns the pool: it stops and joins when the run's frame goes.
    services->frame.AddPoller([pool] {});
    return pool;
}

FTPThreadPool::FTPThreadPool(size_t threads) {
    if (threads == 0) threads = 1;
    for (size_t i = 0; i < threads; ++i) m_threads.emplace_back([this] { Work(); });
}

FTPThreadPool::~FTPThreadPool() {
    {
        // The flag changes under the mutex, so a worker between its wait test and its sleep cannot
        // miss the wake-up.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    for (auto& t : m_threads)
        if (t.joinable()) t.join();
}

void FTPThreadPool::Queue(Job job) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

size_t FTPThreadPool::Busy() const {
    std::lock_guard lock(m_mutex);
    return m_jobs.size() + m_running;
}

bool FTPThreadPool::WaitIdle(int timeoutMs) {
    std::unique_lock lock(m_mutex);
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return m_jobs.empty() && m_running == 0; });
}

void FTPThreadPool::Work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            // Counted under the same lock as the pop, so WaitIdle() cannot see an empty queue
            // before this job counts as running.
            ++m_running;
        }
        // An exception leaving a thread function would end the process; caught here, the worker
        // also reaches the decrement below.
        try {
            job(m_stopping);
        } catch (const std::exception& e) {
            Debug::LogError(std::string("Pool job failed: ") + e.what());
        } catch (...) {
            Debug::LogError("Pool job failed");
        }
        {
            std::lock_guard lock(m_mutex);
            --m_running;
        }
        m_idle.notify_all();
    }
}

}  // namespace ktv
