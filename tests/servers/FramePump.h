#pragma once
#include <chrono>
#include <functional>

#include "services/Services.h"
#include "online/ftp/FTPThreadPool.h"
#include "online/web/WebRequestEngine.h"

namespace ktv::test {

// Drives the run's frames (dt each) until done() holds. Between frames it blocks on the
// transfers' sockets or the pool's work, not on a timer; the wall-clock guard only ends a test
// that would otherwise hang. Returns the frames run, or -1 when the guard ran out.
inline int PumpUntil(Services& s, const std::function<bool()>& done, double dt = 1.0 / 60, double guardSeconds = 30) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(guardSeconds);
    auto engine = WebRequestEngine::Current();
    auto pool = FTPThreadPool::Current();
    int frames = 0;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return -1;
        if (engine->Pending() > 0) engine->WaitForActivity(20);
        else if (pool->Busy() > 0) pool->WaitIdle(20);
        s.frame.Update(dt);
        ++frames;
    }
    return frames;
}

}  // namespace ktv::test
