/*
 * Checks how failed accepts become pauses and log lines. Failed takes the errno, its text and the
 * number of open connections and answers with a wait and perhaps a line; Succeeded ends the pause
 * and reports it once. Both work on one object's state, so the order of calls in each test
 * matters.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "remote/net/AcceptBackoff.h"

using namespace ktv;

TEST(AcceptBackoff, OutOfDescriptorsPausesWithOneLineAndGrowsTheWait) {
    AcceptBackoff b;
    auto first = b.Failed(EMFILE, "Too many open files", 1000);
    EXPECT_EQ(first.pause, AcceptBackoff::kFirstPause);
    EXPECT_EQ(first.logLine,
              "Accepting a connection failed: Too many open files (1000 connections open); accepting paused, tried "
              "again every 2 s at most, the connections there are still served");
    EXPECT_TRUE(b.Paused());
    double last = first.pause;
    for (int i = 0; i < 20; ++i) {
        // Switching between the process limit and the system limit must not start a new pause or a
        // second line.
        auto d = b.Failed(i % 2 ? ENFILE : EMFILE, "x", 1000);
        EXPECT_TRUE(d.logLine.empty()) << "one line per pause";
        EXPECT_GE(d.pause, last);
        EXPECT_LE(d.pause, AcceptBackoff::kLongestPause);
        last = d.pause;
    }
    EXPECT_EQ(last, AcceptBackoff::kLongestPause);
    // One failure before the loop and twenty in it make 21.
    EXPECT_EQ(b.Succeeded(), "Connections are accepted again, after 21 failed accepts");
    EXPECT_FALSE(b.Paused());
    EXPECT_EQ(b.Succeeded(), "");
    EXPECT_EQ(b.Failed(ENOBUFS, "x", 1).pause, AcceptBackoff::kFirstPause) << "a new pause starts short";
}

TEST(AcceptBackoff, APeerThatResetEarlyIsSkippedAtOnceUnlessItComesInARun) {
    AcceptBackoff b;
    EXPECT_FALSE(AcceptBackoff::IsResourceError(ECONNABORTED));
    // Stops one short of the limit, so the call after the loop is the one that starts the pause.
    for (int i = 1; i < AcceptBackoff::kQuickFailuresBeforePause; ++i) {
        auto d = b.Failed(ECONNABORTED, "Software caused connection abort", 3);
        EXPECT_EQ(d.pause, 0) << i;
        EXPECT_TRUE(d.logLine.empty());
    }
    auto d = b.Failed(ECONNABORTED, "Software caused connection abort", 3);
    EXPECT_GT(d.pause, 0) << "a run of failures pauses too";
    EXPECT_FALSE(d.logLine.empty());
    b.Succeeded();
    EXPECT_EQ(b.Failed(ECONNABORTED, "x", 3).pause, 0) << "a success ends the run";
}
