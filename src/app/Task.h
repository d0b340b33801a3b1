#pragma once
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace ktv {

class Frame;

// What a suspended task waits for; the frame checks it once per frame.
struct TaskWait {
    enum class Kind { None, Frame, Time, Condition } kind = Kind::None;
    uint64_t frame = 0;
    double time = 0;
    std::function<bool()> condition;
};

struct TaskState;

// A per-frame task: a C++20 coroutine driven by Frame. Inside it:
//   co_await NextFrame{};           resume on the next frame
//   co_await Seconds{3};            resume once 3 s of frame time have passed
//   co_await Until{[&]{ return x; }};
//   co_await someAsyncResult;       resume when a value has been handed over
//   co_await SubTask();             run another task to its end
// An exception escaping the task is logged and ends that task only.
class Task {
public:
    struct promise_type {
        std::shared_ptr<TaskState> state;
        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception();
    };
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle h) : m_handle(h) {}
    Task(Task&& o) noexcept : m_handle(std::exchange(o.m_handle, {})) {}
    Task& operator=(Task&& o) noexcept {
        if (this != &o) {
            if (m_handle) m_handle.destroy();
            m_handle = std::exchange(o.m_handle, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    ~Task() {
        if (m_handle) m_handle.destroy();
    }

    Handle Release() { return std::exchange(m_handle, {}); }
    bool Valid() const { return bool(m_handle); }

    // Awaiting a task from another task runs it to completion. Awaiters here are trivially
    // destructible on purpose: g++ 12 may destroy a co_await temporary twice.
    struct Awaiter {
        Handle child;
        bool await_ready() const noexcept { return false; }
        bool await_suspend(std::coroutine_handle<promise_type> parent);
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() &&;

private:
    Handle m_handle;
};

struct TaskState {
    Frame* frame = nullptr;
    Task::Handle handle;
    TaskWait wait;
    std::string name;
    bool done = false;
    bool stopped = false;
    bool running = false;
    std::shared_ptr<TaskState> child;  // a sub-task this task is waiting for
};

struct NextFrame {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<Task::promise_type> h);
    void await_resume() const noexcept {}
};

struct Seconds {
    double seconds;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<Task::promise_type> h);
    void await_resume() const noexcept {}
};

// The condition lives on the heap until the task takes it over in await_suspend, so the
// awaiter itself stays trivially destructible (see Task::Awaiter). An Until that is never
// awaited leaks its condition.
struct Until {
    template <typename F>
    Until(F&& condition) : m_condition(new std::function<bool()>(std::forward<F>(condition))) {}  // NOLINT
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<Task::promise_type> h);  // false: already true, go on
    void await_resume() const noexcept {}
    // For awaiters built on it: sets the task's wait without a co_await.
    static void Wait(std::coroutine_handle<Task::promise_type> h, std::function<bool()> condition);

private:
    std::function<bool()>* m_condition;
};

// A value handed to the main thread by another thread (or later by the main thread).
// Set may be called from any thread; awaiting or Take happens on the main thread.
template <typename T>
class AsyncResult {
public:
    AsyncResult() : m_slot(std::make_shared<Slot>()) {}
    void Set(T value) const {
        std::lock_guard lock(m_slot->mutex);
        m_slot->value = std::move(value);
        m_slot->ready = true;
    }
    bool Ready() const {
        std::lock_guard lock(m_slot->mutex);
        return m_slot->ready;
    }
    std::optional<T> Take() const {
        std::lock_guard lock(m_slot->mutex);
        if (!m_slot->ready) return std::nullopt;
        m_slot->ready = false;
        return std::move(m_slot->value);
    }

    // Points at the awaited object, which outlives the suspension (it is the co_await operand).
    struct Awaiter {
        const AsyncResult* result;
        bool await_ready() const { return result->Ready(); }
        void await_suspend(std::coroutine_handle<Task::promise_type> h) {
            auto r = *result;
            Until::Wait(h, [r] { return r.Ready(); });
        }
        T await_resume() const { return std::move(*result->Take()); }
    };
    Awaiter operator co_await() const { return Awaiter{this}; }

private:
    struct Slot {
        std::mutex mutex;
        std::optional<T> value;
        bool ready = false;
    };
    std::shared_ptr<Slot> m_slot;
};

// Owns a started task: destroying or stopping the handle stops the task.
class TaskHandle {
public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<TaskState> s) : m_state(std::move(s)) {}
    TaskHandle(TaskHandle&&) noexcept = default;
    TaskHandle& operator=(TaskHandle&& o) noexcept {
        if (this != &o) {
            Stop();
            m_state = std::move(o.m_state);
        }
        return *this;
    }
    ~TaskHandle() { Stop(); }

    void Stop();
    bool Running() const { return m_state && !m_state->done && !m_state->stopped; }
    // Lets the task run on without an owner (it ends by itself).
    void Detach() { m_state.reset(); }

private:
    std::shared_ptr<TaskState> m_state;
};

}  // namespace ktv
