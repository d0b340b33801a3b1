/*
 * Feeds a limiter invented times and checks which calls pass and how many refused ones the next
 * period reports.
 */
#include <gtest/gtest.h>

#include <string>

#include "remote/net/LogLimiter.h"

using namespace ktv;

TEST(LogLimiter, LetsABurstThroughPerPeriodAndCountsTheRest) {
    LogLimiter limiter(3, 10.0);
    size_t leftOut = 99;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(limiter.Allow(0.5 * i, &leftOut));
        EXPECT_EQ(leftOut, 0u);
    }
    for (int i = 0; i < 1000; ++i) EXPECT_FALSE(limiter.Allow(2.0));
    EXPECT_FALSE(limiter.Allow(9.9));
    // 9.9 still belongs to the first period and 10.0 opens the next. 1000 refusals at 2.0 and one
    // at 9.9 make 1001.
    ASSERT_TRUE(limiter.Allow(10.0, &leftOut)) << "a new period";
    EXPECT_EQ(leftOut, 1001u);
    EXPECT_TRUE(limiter.Allow(10.1, &leftOut));
    EXPECT_EQ(leftOut, 0u) << "counted once";
    EXPECT_EQ(LogLimiter::WithLeftOut("Unknown call id", 1001), "Unknown call id (1001 similar lines left out)");
    EXPECT_EQ(LogLimiter::WithLeftOut("Unknown call id", 0), "Unknown call id");
}
