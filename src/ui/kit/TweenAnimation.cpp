#include "ui/kit/TweenAnimation.h"

#include <cmath>

#include "app/Frame.h"

namespace ktv {

TweenAnimation::TweenAnimation(Frame& frame, std::string id, double duration, Ease ease)
    : m_frame(frame), m_id(std::move(id)), m_duration(duration), m_ease(ease) {}

void TweenAnimation::PlayForward() { PlayTo(1.0f); }

void TweenAnimation::PlayBackwards() { PlayTo(0.0f); }

void TweenAnimation::PlayTo(float target) {
    // The remaining distance takes its share of the full duration, so reversing halfway
    // returns in half the time.
    double time = std::fabs(target - m_position) * m_duration;
    m_run = m_frame.Start(Tween::To(m_frame, m_position, target, time, Ease::Linear, [this](float p) { m_position = p; }),
                          "TweenAnimation " + m_id);
}

}  // namespace ktv
