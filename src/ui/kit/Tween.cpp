/*
 * Runs eased values over frames as coroutines that wait for the next frame and add up its delta
 * time. A sequence keeps one clock, counted from the start of the current step, and carries any
 * overrun into the next. It tells tweens, gaps and calls apart by which function a step has set.
 */
#include "ui/kit/Tween.h"

#include <algorithm>
#include <cmath>

#include "app/Frame.h"

namespace ktv {

float Tween::Evaluate(Ease ease, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    switch (ease) {
        case Ease::Linear: return t;
        case Ease::InOutQuad:
            if (t < 0.5f) return 2.0f * t * t;
            // The mirrored second half: t = 0.25 gives 0.125, t = 0.75 gives 0.875, and both
            // halves meet at 0.5.
            return 1.0f - 2.0f * (1.0f - t) * (1.0f - t);
        case Ease::OutQuint: {
            float u = 1.0f - t;
            return 1.0f - u * u * u * u * u;
        }
    }
    return t;
}

Task Tween::To(Frame& frame, float from, float to, double duration, Ease ease, std::function<void(float)> apply) {
    // Written as a negation so that NaN also ends at once; `from` is not applied in this case.
    if (!(duration > 0)) {
        apply(to);
        co_return;
    }
    apply(from);
    double elapsed = 0;
    for (;;) {
        co_await NextFrame{};
        elapsed += frame.DeltaTime();
        // The tolerance absorbs rounding: ten steps of 0.1 add up to just under 1, which would
        // otherwise cost an eleventh frame.
        if (elapsed + 1e-9 >= duration) break;
        float k = Evaluate(ease, static_cast<float>(elapsed / duration));
        apply(from + (to - from) * k);
    }
    apply(to);
}

Tween::Step Tween::Step::To(float from, float to, double duration, Ease ease, std::function<void(float)> apply) {
    Step s;
    s.duration = duration;
    s.from = from;
    s.to = to;
    s.ease = ease;
    s.apply = std::move(apply);
    return s;
}

Tween::Step Tween::Step::Interval(double seconds) {
    Step s;
    s.duration = seconds;
    return s;
}

Tween::Step Tween::Step::Call(std::function<void()> fn) {
    Step s;
    s.call = std::move(fn);
    return s;
}

Task Tween::Sequence(Frame& frame, std::vector<Step> steps) {
    size_t i = 0;
    double t = 0;  // time into step i
    auto begin = [&](const Step& s) {
        if (s.call) s.call();
        if (s.apply && s.duration > 0) s.apply(s.from);
    };
    auto finish = [&](const Step& s) {
        if (s.apply) s.apply(s.to);
    };
    // Steps that take no time (calls, empty tweens) run at once, also at the start.
    auto advance = [&] {
        // With steps of 0.25 s and 0.5 s and frames of 0.1 s, the third frame reaches t = 0.3: the
        // first step finishes and the second begins at 0.05. The max keeps t from going negative
        // when the tolerance ended a step early.
        while (i < steps.size() && t + 1e-9 >= steps[i].duration) {
            finish(steps[i]);
            t = std::max(0.0, t - steps[i].duration);
            if (++i < steps.size()) begin(steps[i]);
        }
    };
    if (steps.empty()) co_return;
    begin(steps[0]);
    advance();
    while (i < steps.size()) {
        co_await NextFrame{};
        t += frame.DeltaTime();
        advance();
        // The step left here is longer than t, so the division below is not by zero.
        if (i < steps.size() && steps[i].apply) {
            const Step& s = steps[i];
            s.apply(s.from + (s.to - s.from) * Evaluate(s.ease, static_cast<float>(t / s.duration)));
        }
    }
}

}  // namespace ktv
