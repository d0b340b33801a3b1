/*
 * Drives Frame by hand: the tests start coroutine tasks or register callbacks, call Update with a
 * chosen time step and check what ran. Time advances only through those steps, so nothing sleeps
 * and results do not depend on the machine's speed. A task lives no longer than its TaskHandle, so
 * each handle is kept while its task should run. Where another thread hands in work, it is joined
 * before Update, which fixes the order.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "app/Frame.h"
#include "app/Log.h"

using namespace ktv;

namespace {

// Counts before it waits, so count is one ahead of the updates. The task needs one more update
// after its last count to leave the loop and end. count is a reference and must outlive the task.
Task CountFrames(Frame& frame, int& count, int frames) {
    for (int i = 0; i < frames; ++i) {
        ++count;
        co_await NextFrame{};
    }
    (void)frame;
}

Task WaitSeconds(double s, bool& done) {
    co_await Seconds{s};
    done = true;
}

}  // namespace

TEST(Frame, TaskRunsAtOnceUntilItsFirstWaitThenOncePerFrame) {
    Frame frame;
    int count = 0;
    TaskHandle h = frame.Start(CountFrames(frame, count, 3));
    EXPECT_EQ(count, 1);  // started synchronously
    frame.Update(0.016);
    EXPECT_EQ(count, 2);
    frame.Update(0.016);
    EXPECT_EQ(count, 3);
    // All three counts are made, but the task is still suspended in its last NextFrame; the third
    // update ends it.
    EXPECT_TRUE(h.Running());
    frame.Update(0.016);
    EXPECT_FALSE(h.Running());
    EXPECT_EQ(frame.RunningTasks(), 0u);
}

TEST(Frame, SecondsAreFrameTimeNotWallTime) {
    struct Row {
        double wait, dt;
        int framesUntilDone;
    };
    // 3 s in 1/60 s frames: floating-point sums must not cost an extra frame.
    for (Row r : {Row{3.0, 1.0 / 60, 180}, Row{1.0, 0.1, 10}, Row{5.0, 1.0, 5}, Row{0.5, 1.0, 1}}) {
        Frame frame;
        bool done = false;
        TaskHandle h = frame.Start(WaitSeconds(r.wait, done));
        int frames = 0;
        // The cap turns a wait that never ends into a failed check instead of a hang.
        while (!done && frames < 10000) {
            frame.Update(r.dt);
            ++frames;
        }
        EXPECT_EQ(frames, r.framesUntilDone) << "wait " << r.wait << " dt " << r.dt;
    }
}

TEST(Frame, StoppingTheHandleEndsTheTaskAndDestroysItsState) {
    Frame frame;
    auto marker = std::make_shared<int>(0);
    std::weak_ptr<int> weak = marker;
    // The pointer is a parameter, not a capture, because parameters are moved into the coroutine
    // frame. The weak pointer therefore expires exactly when that frame is destroyed.
    auto task = [](std::shared_ptr<int> m) -> Task {
        for (;;) {
            ++*m;
            co_await NextFrame{};
        }
    };
    TaskHandle h = frame.Start(task(std::move(marker)));
    frame.Update(0.1);
    EXPECT_FALSE(weak.expired());
    h.Stop();
    EXPECT_TRUE(weak.expired()) << "the coroutine frame (and what it owns) is freed at once";
    frame.Update(0.1);
    EXPECT_EQ(frame.RunningTasks(), 0u);
}

TEST(Frame, HandleGoingOutOfScopeStopsTheTask) {
    Frame frame;
    int count = 0;
    {
        // The handle dies at the closing brace, so count keeps the 1 from the synchronous start.
        TaskHandle h = frame.Start(CountFrames(frame, count, 100));
    }
    frame.Update(0.1);
    frame.Update(0.1);
    EXPECT_EQ(count, 1);
}

TEST(Frame, ATaskMayStopItselfThroughItsOwner) {
    Frame frame;
    TaskHandle handle;
    int after = 0;
    auto task = [&]() -> Task {
        co_await NextFrame{};
        // The task is running during this call, so its own frame is still in use. The wait that
        // follows must not resume.
        handle.Stop();
        co_await NextFrame{};
        ++after;
    };
    handle = frame.Start(task());
    frame.Update(0.1);
    frame.Update(0.1);
    EXPECT_EQ(after, 0);
    EXPECT_FALSE(handle.Running());
}

TEST(Frame, ExceptionEndsOnlyThatTaskAndIsLogged) {
    Frame frame;
    int other = 0;
    auto failing = []() -> Task {
        co_await NextFrame{};
        throw std::runtime_error("boom");
    };
    TaskHandle a = frame.Start(failing(), "failing");
    TaskHandle b = frame.Start(CountFrames(frame, other, 5));
    frame.Update(0.1);
    frame.Update(0.1);
    EXPECT_FALSE(a.Running());
    EXPECT_TRUE(b.Running());
    // One count at the start and one per update make 3, so the other task also ran in the update
    // where the first one threw.
    EXPECT_EQ(other, 3);
    EXPECT_TRUE(CurrentLogger().Contains("Task failing failed: boom"));
}

TEST(Frame, UntilAndSubTasks) {
    Frame frame;
    bool flag = false;
    std::vector<std::string> order;
    // A lambda's captures stay in the lambda object, not in the coroutine frame, so child and
    // parent must be named locals that outlive the task.
    auto child = [&]() -> Task {
        order.push_back("child start");
        co_await Until{[&] { return flag; }};
        order.push_back("child end");
    };
    auto parent = [&]() -> Task {
        order.push_back("parent start");
        co_await child();
        order.push_back("parent end");
    };
    TaskHandle h = frame.Start(parent());
    frame.Update(0.1);
    frame.Update(0.1);
    // Both starts happen inside Start, before any update; two updates with flag still false add
    // nothing.
    EXPECT_EQ(order, (std::vector<std::string>{"parent start", "child start"}));
    flag = true;
    // Two updates allow the parent to resume a frame after its child: the test fixes the order,
    // not the frame.
    frame.Update(0.1);
    frame.Update(0.1);
    EXPECT_EQ(order, (std::vector<std::string>{"parent start", "child start", "child end", "parent end"}));
    EXPECT_FALSE(h.Running());
}

TEST(Frame, StoppingAParentStopsTheSubTask) {
    Frame frame;
    int childFrames = 0;
    auto child = [&]() -> Task {
        for (;;) {
            ++childFrames;
            co_await NextFrame{};
        }
    };
    auto parent = [&]() -> Task { co_await child(); };
    TaskHandle h = frame.Start(parent());
    frame.Update(0.1);
    // One count from the start, through the parent, and one from the update.
    EXPECT_EQ(childFrames, 2);
    h.Stop();
    frame.Update(0.1);
    frame.Update(0.1);
    EXPECT_EQ(childFrames, 2);
    EXPECT_EQ(frame.RunningTasks(), 0u);
}

TEST(Frame, AsyncResultHandsAValueFromAnotherThread) {
    Frame frame;
    AsyncResult<int> result;
    int got = 0;
    auto task = [&]() -> Task { got = co_await result; };
    TaskHandle h = frame.Start(task());
    // The worker sets a copy, so copies of an AsyncResult have to share one state for the waiting
    // task to get 42.
    std::thread worker([result] { result.Set(42); });
    worker.join();
    frame.Update(0.1);
    EXPECT_EQ(got, 42);
}

TEST(Frame, PostedWorkRunsOnTheNextUpdateBeforeUpdates) {
    Frame frame;
    std::vector<std::string> order;
    // Registered before the poller yet expected after it: the order depends on the kind of
    // callback, not on registration.
    frame.AddUpdate([&] { order.push_back("update"); });
    frame.AddPoller([&] { order.push_back("poll"); });
    std::thread worker([&] { frame.Post([&] { order.push_back("posted"); }); });
    worker.join();
    frame.Update(0.1);
    EXPECT_EQ(order, (std::vector<std::string>{"posted", "poll", "update"}));
}

TEST(Frame, KeyDownLastsOneFrameHeldLastsUntilRelease) {
    Frame frame;
    bool downSeen = false, heldSeen = false;
    frame.AddUpdate([&] {
        downSeen = frame.input.GetKeyDown(Key::Escape);
        heldSeen = frame.input.GetKey(Key::Escape);
    });
    frame.input.Press(Key::Escape);
    frame.Update(0.1);
    EXPECT_TRUE(downSeen);
    EXPECT_TRUE(heldSeen);
    // No release happened in between, so only the key-down state may lapse.
    frame.Update(0.1);
    EXPECT_FALSE(downSeen);
    EXPECT_TRUE(heldSeen);
    frame.input.Release(Key::Escape);
    frame.Update(0.1);
    EXPECT_FALSE(heldSeen);
}

TEST(Frame, CallbackRemovedDuringUpdateIsNotCalledAgain) {
    Frame frame;
    int a = 0, b = 0;
    Frame::CallbackId idB = 0;
    frame.AddUpdate([&] {
        ++a;
        frame.Remove(idB);
    });
    // Registered second, so the first callback removes it before its turn in the very first
    // update, and b stays 0.
    idB = frame.AddUpdate([&] { ++b; });
    frame.Update(0.1);
    frame.Update(0.1);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 0);
}
