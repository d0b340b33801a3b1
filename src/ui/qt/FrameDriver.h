#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdint>

#include "app/Frame.h"

namespace ktv {

class ViewBridge;

// Runs the core's frames: a 16 ms precise timer calls Frame::Update with the real elapsed
// time (the core needs its frames for the network, tasks and tweens even when nothing is
// drawn), and a key runs a frame at once so its effect is drawn without waiting for the
// tick. After each frame the bridge hands QML the fields that changed; Qt Quick redraws
// only what they dirtied, so a still screen costs a timer tick and a read of its fields.
class FrameDriver : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 16;

    FrameDriver(Frame& frame, ViewBridge& bridge, QObject* parent = nullptr);

    void Start();
    void Stop();
    void RunFrame();  // one frame now

    uint64_t Frames() const { return m_frames; }

signals:
    // After each frame and its sync; changed: something QML binds to changed.
    void frameDone(bool changed);

private:
    Frame& m_frame;
    ViewBridge& m_bridge;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    uint64_t m_frames = 0;
    bool m_inFrame = false;
};

}  // namespace ktv
