#pragma once
#include <string>

#include "app/Task.h"
#include "ui/kit/Tween.h"

namespace ktv {

class Frame;

// A panel's show/hide animation that can be played forwards (towards shown) and backwards
// (towards hidden) from wherever it stands, as the panels' "Open" animations are. The view
// draws Value(): 0 hidden, 1 shown.
class TweenAnimation {
public:
    TweenAnimation(Frame& frame, std::string id, double duration, Ease ease = Ease::OutQuint);

    void PlayForward();
    void PlayBackwards();

    const std::string& id() const { return m_id; }
    float Position() const { return m_position; }  // time fraction 0..1
    float Value() const { return Tween::Evaluate(m_ease, m_position); }
    bool IsPlaying() const { return m_run.Running(); }
    double Duration() const { return m_duration; }

private:
    void PlayTo(float target);

    Frame& m_frame;
    std::string m_id;
    double m_duration;
    Ease m_ease;
    float m_position = 0;
    TaskHandle m_run;
};

}  // namespace ktv
