/*
 * Checks easing curves, single tweens, sequences of steps and a reversible animation against
 * values worked out by hand. Tweens run as tasks on a Frame: Start runs a task up to its first
 * wait, and each Update then advances time and writes the next value through the setter. No real
 * clock is involved, so the step sizes decide exactly which values appear. The handle tells
 * whether a task has ended.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Frame.h"
#include "ui/kit/Tween.h"
#include "ui/kit/TweenAnimation.h"

using namespace ktv;

namespace {

// The name becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores.
struct EaseRow {
    const char* name;
    Ease ease;
    float t;
    float expected;
};

class EaseCurve : public ::testing::TestWithParam<EaseRow> {};

TEST_P(EaseCurve, Value) {
    const EaseRow& r = GetParam();
    EXPECT_NEAR(Tween::Evaluate(r.ease, r.t), r.expected, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EaseCurve,
    ::testing::Values(EaseRow{"LinearQuarter", Ease::Linear, 0.25f, 0.25f},
                      EaseRow{"QuadInOutQuarter", Ease::InOutQuad, 0.25f, 0.125f},
                      EaseRow{"QuadInOutHalf", Ease::InOutQuad, 0.5f, 0.5f},
                      EaseRow{"QuadInOutThreeQuarters", Ease::InOutQuad, 0.75f, 0.875f},
                      EaseRow{"QuadInOutEnd", Ease::InOutQuad, 1.0f, 1.0f},
                      EaseRow{"OutQuintHalf", Ease::OutQuint, 0.5f, 0.96875f},
                      EaseRow{"OutQuintTenth", Ease::OutQuint, 0.1f, 0.40951f},
                      EaseRow{"OutQuintStart", Ease::OutQuint, 0.0f, 0.0f},
                      EaseRow{"ClampedBelow", Ease::InOutQuad, -1.0f, 0.0f},
                      EaseRow{"ClampedAbove", Ease::Linear, 2.0f, 1.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TweenTo, WritesTheStartAtOnceThenEveryFrameAndEndsOnTheTarget) {
    Frame frame;
    std::vector<float> values;
    TaskHandle h = frame.Start(Tween::To(frame, 10, 20, 1.0, Ease::Linear, [&](float v) { values.push_back(v); }));
    ASSERT_EQ(values, std::vector<float>{10});
    // Four frames of 0.25 s finish the tween; the two extra ones must add no further values.
    for (int i = 0; i < 6; ++i) frame.Update(0.25);
    EXPECT_EQ(values, (std::vector<float>{10, 12.5f, 15, 17.5f, 20}));
    EXPECT_FALSE(h.Running());
}

TEST(TweenTo, AFrameOverTheEndStopsOnTheTarget) {
    Frame frame;
    float v = 0;
    TaskHandle h = frame.Start(Tween::To(frame, 0, 1, 0.3, Ease::Linear, [&](float x) { v = x; }));
    frame.Update(0.2);
    EXPECT_NEAR(v, 2.0f / 3.0f, 1e-6);
    // Elapsed time is now 0.4 of 0.3 s; without a clamp the value would overshoot to 1.33.
    frame.Update(0.2);
    EXPECT_FLOAT_EQ(v, 1.0f);
    EXPECT_FALSE(h.Running());
}

TEST(TweenTo, ZeroDurationJumpsAndStoppingFreezes) {
    Frame frame;
    float v = 0;
    // With no duration the target is written inside Start, before any frame runs.
    TaskHandle jump = frame.Start(Tween::To(frame, 0, 5, 0, Ease::Linear, [&](float x) { v = x; }));
    EXPECT_FLOAT_EQ(v, 5.0f);
    EXPECT_FALSE(jump.Running());
    TaskHandle h = frame.Start(Tween::To(frame, 0, 100, 1, Ease::Linear, [&](float x) { v = x; }));
    frame.Update(0.5);
    h.Stop();
    // Had the task gone on, this frame would have taken v to 100.
    frame.Update(0.5);
    EXPECT_FLOAT_EQ(v, 50.0f);
}

TEST(TweenSequence, StepsRunInOrderEachStartingWhenTheOneBeforeEnds) {
    Frame frame;
    std::vector<std::string> log;
    float y = 0, sx = 0;
    std::vector<Tween::Step> steps;
    steps.push_back(Tween::Step::To(100, 0, 0.5, Ease::Linear, [&](float v) { y = v; }));
    steps.push_back(Tween::Step::Call([&] { log.push_back("moved at " + std::to_string(frame.Time())); }));
    steps.push_back(Tween::Step::Interval(0.25));
    steps.push_back(Tween::Step::To(0, 1, 0.5, Ease::InOutQuad, [&](float v) { sx = v; }));
    TaskHandle h = frame.Start(Tween::Sequence(frame, std::move(steps)));
    EXPECT_FLOAT_EQ(y, 100.0f);
    frame.Update(0.25);
    EXPECT_FLOAT_EQ(y, 50.0f);
    EXPECT_TRUE(log.empty());
    // The move ends at 0.5 s and the callback runs within the same frame, which is why the logged
    // time is 0.5 and not 0.75.
    frame.Update(0.25);
    EXPECT_FLOAT_EQ(y, 0.0f);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "moved at 0.500000");
    frame.Update(0.25);  // the interval
    EXPECT_FLOAT_EQ(sx, 0.0f);
    // The second move began at 0.75 s, so at 1.0 s it is halfway, where InOutQuad gives 0.5.
    frame.Update(0.25);
    EXPECT_FLOAT_EQ(sx, 0.5f);
    frame.Update(0.25);
    EXPECT_FLOAT_EQ(sx, 1.0f);
    EXPECT_FALSE(h.Running());
}

TEST(TweenSequence, AFrameThatSpansStepsCarriesItsTimeOver) {
    // The pop-up's opening: move y in 0.01 s, then scale x in 0.25 s.
    Frame frame;
    float y = -300, sx = 0;
    std::vector<Tween::Step> steps;
    steps.push_back(Tween::Step::To(-300, 0, 0.01, Ease::Linear, [&](float v) { y = v; }));
    steps.push_back(Tween::Step::To(0, 1, 0.25, Ease::Linear, [&](float v) { sx = v; }));
    TaskHandle h = frame.Start(Tween::Sequence(frame, std::move(steps)));
    // The leftover 0.125 s is half of the 0.25 s scaling, hence 0.5. If each step waited for a new
    // frame, sx would still be 0.
    frame.Update(0.135);  // 0.01 of moving, then 0.125 of scaling
    EXPECT_FLOAT_EQ(y, 0.0f);
    EXPECT_NEAR(sx, 0.5f, 1e-5);
    frame.Update(1.0);
    EXPECT_FLOAT_EQ(sx, 1.0f);
    EXPECT_FALSE(h.Running());
}

TEST(TweenAnimationTest, ReversingHalfwayTakesHalfTheTimeBack) {
    Frame frame;
    // Position is the linear progress from 0 to 1 and Value is that progress after easing, so
    // halfway they read 0.5 and 0.96875.
    TweenAnimation open(frame, "Open", 1.0, Ease::OutQuint);
    open.PlayForward();
    for (int i = 0; i < 2; ++i) frame.Update(0.25);
    EXPECT_FLOAT_EQ(open.Position(), 0.5f);
    EXPECT_FLOAT_EQ(open.Value(), 0.96875f);
    open.PlayBackwards();
    // Going back starts from the current position, so it needs only the 0.5 s already played.
    frame.Update(0.25);
    EXPECT_FLOAT_EQ(open.Position(), 0.25f);
    frame.Update(0.25);
    EXPECT_FLOAT_EQ(open.Position(), 0.0f);
    EXPECT_FALSE(open.IsPlaying());
    open.PlayBackwards();  // already there
    EXPECT_FALSE(open.IsPlaying());
    EXPECT_FLOAT_EQ(open.Position(), 0.0f);
}

}  // namespace
