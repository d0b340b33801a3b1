/*
 * Drives coroutine tasks and callbacks once per frame. Starting a task, or awaiting one inside
 * another, registers a TaskState and runs it to its first wait; the awaiters record that wait in
 * the state, and Update resumes the task once WaitOver says so. While a coroutine is executing its
 * state is marked running, and stopping it then only sets a flag that ResumeNow acts on after it
 * suspends. Finished and stopped states stay listed until Reap.
 */
#include "app/Frame.h"

#include <algorithm>

#include "app/Log.h"

namespace ktv {

namespace {
// Ten steps of 0.1 add up to slightly less than 1.0, so without this slack a one-second wait would
// take an eleventh frame.
constexpr double kTimeEpsilon = 1e-9;  // frame times are summed in floating point

// Tears down a suspended task, its child first. A child that is executing cannot be destroyed from
// within, so it is only marked stopped and ResumeNow destroys it when it suspends.
void DestroyState(TaskState& s) {
    if (s.child) {
        s.child->stopped = true;
        if (!s.child->running) DestroyState(*s.child);
        s.child.reset();
    }
    if (s.handle) {
        s.handle.destroy();
        s.handle = {};
    }
    s.done = true;
}
}  // namespace

void Task::promise_type::unhandled_exception() {
    std::string what = "unknown exception";
    try {
        // Rethrowing the current exception is how its type is found. It ends here as a log line,
        // and the coroutine goes on to its final suspend point.
        throw;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    Debug::LogError("Task " + (state && !state->name.empty() ? state->name : std::string("(unnamed)")) +
                    " failed: " + what);
}

Task::Awaiter Task::operator co_await() && { return Awaiter{Release()}; }

// Returning false lets the parent continue without suspending, which happens for an empty task and
// for a child that finishes during its first run. Otherwise the parent waits on the child's done
// flag.
bool Task::Awaiter::await_suspend(std::coroutine_handle<promise_type> parent) {
    auto& ps = parent.promise().state;
    if (!child) return false;
    auto childState = std::make_shared<TaskState>();
    childState->handle = child;
    child.promise().state = childState;
    childState->frame = ps->frame;
    childState->name = ps->name + "/sub";
    ps->child = childState;
    ps->frame->Register(childState);
    ps->frame->ResumeNow(childState);
    if (childState->done) {
        ps->child.reset();
        return false;
    }
    auto child = childState;
    // The lambda holds its own reference to the child state, so the flag stays readable after
    // ResumeNow drops the parent's.
    ps->wait = TaskWait{TaskWait::Kind::Condition, 0, 0, [child] { return child->done; }};
    return true;
}

void NextFrame::await_suspend(std::coroutine_handle<Task::promise_type> h) {
    auto& s = *h.promise().state;
    // Update raises the count before it tests waits, so a task that waits in frame 7 resumes in
    // frame 8.
    s.wait = TaskWait{TaskWait::Kind::Frame, s.frame->FrameCount() + 1, 0, {}};
}

void Seconds::await_suspend(std::coroutine_handle<Task::promise_type> h) {
    auto& s = *h.promise().state;
    s.wait = TaskWait{TaskWait::Kind::Time, 0, s.frame->Time() + seconds, {}};
}

bool Until::await_suspend(std::coroutine_handle<Task::promise_type> h) {
    std::unique_ptr<std::function<bool()>> condition(std::exchange(m_condition, nullptr));
    // A condition that already holds costs no frame, and a missing or empty one counts as met.
    if (!condition || !*condition || (*condition)()) return false;
    Wait(h, std::move(*condition));
    return true;
}

void Until::Wait(std::coroutine_handle<Task::promise_type> h, std::function<bool()> condition) {
    auto& s = *h.promise().state;
    s.wait = TaskWait{TaskWait::Kind::Condition, 0, 0, std::move(condition)};
}

void TaskHandle::Stop() {
    if (!m_state) return;
    // Emptying the handle first makes a second Stop do nothing. A task that stops itself is
    // running, so it is destroyed only once it suspends.
    auto s = std::move(m_state);
    if (s->done) return;
    s->stopped = true;
    if (!s->running) DestroyState(*s);
}

Frame::Frame() = default;

Frame::~Frame() {
    // Child tasks are registered in m_tasks like the others, so each handle is destroyed on its
    // own turn, not through its parent.
    for (auto& s : m_tasks) {
        s->stopped = true;
        if (s->handle) {
            s->handle.destroy();
            s->handle = {};
        }
        s->child.reset();
        s->done = true;
    }
}

TaskHandle Frame::Start(Task task, std::string name) {
    auto state = std::make_shared<TaskState>();
    state->handle = task.Release();
    state->name = std::move(name);
    state->frame = this;
    if (!state->handle) {
        state->done = true;
        return TaskHandle(state);
    }
    // The awaiters reach the state through the promise, so this link must exist before the first
    // resume.
    state->handle.promise().state = state;
    Register(state);
    ResumeNow(state);
    return TaskHandle(state);
}

void Frame::Register(const std::shared_ptr<TaskState>& state) {
    state->frame = this;
    m_tasks.push_back(state);
}

void Frame::ResumeNow(const std::shared_ptr<TaskState>& state) {
    if (state->done || state->stopped || !state->handle) return;
    if (state->child && state->child->done) state->child.reset();
    // Cleared before resuming, because the next co_await writes a new wait that clearing
    // afterwards would wipe out.
    state->wait = TaskWait{};
    state->running = true;
    state->handle.resume();
    state->running = false;
    // Only now is the coroutine off the stack, so this is where a finished one is freed and a stop
    // requested during the run takes effect.
    if (state->handle.done()) {
        state->handle.destroy();
        state->handle = {};
        state->done = true;
    } else if (state->stopped) {
        DestroyState(*state);
    }
}

size_t Frame::RunningTasks() const {
    return static_cast<size_t>(std::count_if(m_tasks.begin(), m_tasks.end(),
                                             [](const auto& s) { return !s->done && !s->stopped; }));
}

bool Frame::WaitOver(const TaskState& s) const {
    switch (s.wait.kind) {
        case TaskWait::Kind::None: return true;
        case TaskWait::Kind::Frame: return m_frameCount >= s.wait.frame;
        case TaskWait::Kind::Time: return m_time + kTimeEpsilon >= s.wait.time;
        case TaskWait::Kind::Condition: return s.wait.condition && s.wait.condition();
    }
    return true;
}

Frame::CallbackId Frame::AddPoller(std::function<void()> fn) {
    // The three callback lists share one id counter, which lets Remove find an entry by id alone.
    m_pollers.push_back(std::make_shared<Callback>(Callback{++m_nextId, std::move(fn), true}));
    return m_nextId;
}

Frame::CallbackId Frame::AddUpdate(std::function<void()> fn) {
    m_updates.push_back(std::make_shared<Callback>(Callback{++m_nextId, std::move(fn), true}));
    return m_nextId;
}

Frame::CallbackId Frame::AddFrameEnd(std::function<void()> fn) {
    m_frameEnds.push_back(std::make_shared<Callback>(Callback{++m_nextId, std::move(fn), true}));
    return m_nextId;
}

void Frame::Remove(CallbackId id) {
    for (auto* list : {&m_pollers, &m_updates, &m_frameEnds}) {
        for (auto it = list->begin(); it != list->end(); ++it) {
            if ((*it)->id == id) {
                (*it)->alive = false;
                list->erase(it);
                return;
            }
        }
    }
}

void Frame::Post(std::function<void()> fn) {
    std::lock_guard lock(m_postMutex);
    m_posted.push_back(std::move(fn));
}

void Frame::RunCallbacks(std::vector<std::shared_ptr<Callback>>& list) {
    // The copy keeps a callback alive while it removes itself, and entries added meanwhile first
    // run on the next pass.
    auto snapshot = list;
    for (auto& cb : snapshot)
        if (cb->alive) cb->fn();
}

void Frame::Update(double dt) {
    m_dt = dt;
    m_time += dt;
    ++m_frameCount;

    std::vector<std::function<void()>> posted;
    {
        std::lock_guard lock(m_postMutex);
        // Swapped out under the lock and run outside it, so a posted function may call Post again
        // without deadlock; that work runs next frame.
        posted.swap(m_posted);
    }
    for (auto& fn : posted) fn();

    RunCallbacks(m_pollers);
    RunCallbacks(m_updates);

    // Tasks started during this loop wait for their own first resume in a later frame.
    auto snapshot = m_tasks;
    for (auto& s : snapshot) {
        if (s->done || s->stopped || s->running) continue;
        // A child is registered after its parent, so when it finishes in this loop the parent has
        // already been passed over and resumes a frame later.
        if (s->child && !s->child->done) continue;  // the child resumes itself from the list
        if (WaitOver(*s)) ResumeNow(s);
    }
    RunCallbacks(m_frameEnds);
    // Key-down flags are cleared only after the callbacks and tasks have had their chance to see
    // them.
    input.EndFrame();
    Reap();
}

void Frame::Reap() {
    std::erase_if(m_tasks, [](const std::shared_ptr<TaskState>& s) { return s->done || s->stopped; });
}

}  // namespace ktv
