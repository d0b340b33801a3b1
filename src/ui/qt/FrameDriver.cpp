#include "ui/qt/FrameDriver.h"

#include "ui/qt/ViewBridge.h"

namespace ktv {

FrameDriver::FrameDriver(Frame& frame, ViewBridge& bridge, QObject* parent)
    : QObject(parent), m_frame(frame), m_bridge(bridge) {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &FrameDriver::RunFrame);
    // A key is acted on in its own frame; the tick restarts so frames stay 16 ms apart.
    connect(&m_bridge, &ViewBridge::inputArrived, this, [this] {
        if (!m_timer.isActive()) return;
        RunFrame();
        m_timer.start();
    });
}

void FrameDriver::Start() {
    m_clock.start();
    m_lastNs = 0;
    m_bridge.Sync();  // what the models show before the first frame
    m_timer.start();
}

void FrameDriver::Stop() { m_timer.stop(); }

void FrameDriver::RunFrame() {
    if (m_inFrame) return;  // a nested event loop (a model's dialog) must not re-enter the frame
    m_inFrame = true;
    qint64 now = m_clock.isValid() ? m_clock.nsecsElapsed() : 0;
    double dt = static_cast<double>(now - m_lastNs) / 1e9;
    m_lastNs = now;
    m_frame.Update(dt);
    ++m_frames;
    bool changed = m_bridge.Sync();
    m_inFrame = false;
    emit frameDone(changed);
}

}  // namespace ktv
