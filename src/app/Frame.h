#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/Input.h"
#include "app/Task.h"

namespace ktv {

// The application frame. The host (Qt window, node tool, test) feeds keys into `input`
// and calls Update(dt) once per frame. In each frame, in order: work handed over from
// other threads, pollers (network, requests, player events), per-frame updates of the
// components, then the tasks whose wait is over. All of it on the calling (main) thread.
class Frame {
public:
    using CallbackId = uint64_t;

    Frame();
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    void Update(double dt);

    double Time() const { return m_time; }
    double DeltaTime() const { return m_dt; }
    uint64_t FrameCount() const { return m_frameCount; }
    Input input;

    // Runs the task at once up to its first wait (as a coroutine started by a component does).
    [[nodiscard]] TaskHandle Start(Task task, std::string name = {});
    size_t RunningTasks() const;

    CallbackId AddPoller(std::function<void()> fn);
    CallbackId AddUpdate(std::function<void()> fn);
    // Runs at the end of every frame, after the updates and the tasks (what they queued for the
    // network leaves then, not a frame later).
    CallbackId AddFrameEnd(std::function<void()> fn);
    void Remove(CallbackId id);

    // Thread-safe: runs fn on the main thread at the start of the next frame.
    void Post(std::function<void()> fn);

    // Resumes a task state now (used by the task machinery only).
    void ResumeNow(const std::shared_ptr<TaskState>& state);
    void Register(const std::shared_ptr<TaskState>& state);

private:
    bool WaitOver(const TaskState& s) const;
    void Reap();

    struct Callback {
        CallbackId id;
        std::function<void()> fn;
        bool alive;
    };
    void RunCallbacks(std::vector<std::shared_ptr<Callback>>& list);

    double m_time = 0;
    double m_dt = 0;
    uint64_t m_frameCount = 0;
    std::vector<std::shared_ptr<TaskState>> m_tasks;
    std::vector<std::shared_ptr<Callback>> m_pollers;
    std::vector<std::shared_ptr<Callback>> m_updates;
    std::vector<std::shared_ptr<Callback>> m_frameEnds;
    CallbackId m_nextId = 0;
    std::mutex m_postMutex;
    std::vector<std::function<void()>> m_posted;
};

}  // namespace ktv
