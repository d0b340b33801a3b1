/*
 * Checks what Event does when its listeners change during Invoke: a removed one is skipped, an
 * added one waits for the next Invoke, and a listener may remove itself while running.
 */
#include <gtest/gtest.h>

#include "app/Event.h"

using ktv::Event;

TEST(Event, ListenersRemovedDuringDispatchAreSkipped) {
    Event<int> ev;
    std::vector<std::string> calls;
    Event<int>::Id second = 0;
    ev.Add([&](int v) {
        calls.push_back("first " + std::to_string(v));
        ev.Remove(second);
    });
    // The first listener captures second by reference, so it sees this id once Invoke runs.
    second = ev.Add([&](int) { calls.push_back("second"); });
    ev.Invoke(1);
    ev.Invoke(2);
    EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "first 2"}));
}

TEST(Event, ListenerAddedDuringDispatchRunsFromTheNextInvoke) {
    Event<> ev;
    int late = 0;
    bool added = false;
    ev.Add([&] {
        if (!added) {
            added = true;
            ev.Add([&] { ++late; });
        }
    });
    ev.Invoke();
    EXPECT_EQ(late, 0);
    ev.Invoke();
    EXPECT_EQ(late, 1);
}

TEST(Event, ListenerMayRemoveItself) {
    Event<> ev;
    int n = 0;
    Event<>::Id self = 0;
    self = ev.Add([&] {
        ++n;
        ev.Remove(self);
    });
    ev.Invoke();
    ev.Invoke();
    EXPECT_EQ(n, 1);
    EXPECT_EQ(ev.Count(), 0u);
}
