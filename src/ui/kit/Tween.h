#pragma once
#include <functional>
#include <vector>

#include "app/Task.h"

namespace ktv {

class Frame;

enum class Ease { Linear, InOutQuad, OutQuint };

// Tweens as per-frame tasks: start one with Frame::Start and keep (or stop) its handle.
// Time is the frame's: a tween of 1 s over frames of 0.1 s ends on the tenth frame.
class Tween {
public:
    // The eased fraction for a time fraction t, which is clamped to 0..1.
    static float Evaluate(Ease ease, float t);

    // Moves a value from `from` to `to` in `duration` seconds: `apply` gets `from` when the
    // task starts, the eased value once per frame after, and exactly `to` at the end.
    static Task To(Frame& frame, float from, float to, double duration, Ease ease, std::function<void(float)> apply);

    // One step of a sequence: a tween, a gap, or a call.
    struct Step {
        double duration = 0;
        float from = 0;
        float to = 0;
        Ease ease = Ease::Linear;
        std::function<void(float)> apply;  // a tween's writer
        std::function<void()> call;        // a call step's action

        static Step To(float from, float to, double duration, Ease ease, std::function<void(float)> apply);
        static Step Interval(double seconds);
        static Step Call(std::function<void()> fn);
    };
    // Runs the steps one after the other as one timeline: the time a frame runs past the end
    // of a step goes to the next one, so a step starts in the frame its predecessor ends.
    static Task Sequence(Frame& frame, std::vector<Step> steps);
};

}  // namespace ktv
