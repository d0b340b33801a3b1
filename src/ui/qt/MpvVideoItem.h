#pragma once
#include <QQuickFramebufferObject>
#include <memory>

namespace ktv {

class MpvHandle;

// Draws the singing screen's MpvVideoPlayer (vo=libmpv) through libmpv's OpenGL render API.
// The player stays the core's: the item only draws it, never commands it. The handle comes
// from the bridge (ViewBridge::SetVideoHandle); the renderer shares it, so the render context
// is freed before the handle whichever goes first. Needs the OpenGL scene graph
// (QQuickWindow::setGraphicsApi(OpenGL) before the window exists); under the software
// renderer (offscreen tests) it draws nothing.
class MpvVideoItem : public QQuickFramebufferObject {
    Q_OBJECT
public:
    explicit MpvVideoItem(QQuickItem* parent = nullptr);
    ~MpvVideoItem() override;
    Renderer* createRenderer() const override;

protected:
    void componentComplete() override;

private:
    std::shared_ptr<MpvHandle> m_handle;
};

}  // namespace ktv
