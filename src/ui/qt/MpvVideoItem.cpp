#include "ui/qt/MpvVideoItem.h"

#include <mpv/client.h>
#include <mpv/render_gl.h>

#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>

#include "platform/video/MpvHandle.h"
#include "ui/qt/ViewBridge.h"

namespace ktv {

namespace {

// Lives on the GUI thread; mpv's update callback only posts to it (never a libmpv call
// inside the callback), and it asks the item for a new frame.
class FrameNotifier : public QObject {
    Q_OBJECT
public:
    explicit FrameNotifier(QQuickItem* item, ViewBridge* bridge) : m_item(item), m_bridge(bridge) {}
    Q_INVOKABLE void FrameReady() {
        if (m_item) m_item->update();
    }
    Q_INVOKABLE void Ready() {
        if (m_bridge) m_bridge->RendererReady();
    }

private:
    QPointer<QQuickItem> m_item;
    QPointer<ViewBridge> m_bridge;
};

void* GetProcAddress(void*, const char* name) {
    QOpenGLContext* gl = QOpenGLContext::currentContext();
    return gl ? reinterpret_cast<void*>(gl->getProcAddress(name)) : nullptr;
}

class MpvRenderer : public QQuickFramebufferObject::Renderer {
public:
    MpvRenderer(std::shared_ptr<MpvHandle> handle, QQuickItem* item, ViewBridge* bridge) : m_handle(std::move(handle)) {
        m_notifier = new FrameNotifier(item, bridge);
        m_notifier->moveToThread(item->thread());
    }

    ~MpvRenderer() override {
        // The render context goes first, while this renderer still holds the handle; after
        // the free no update callback can reach the notifier any more.
        if (m_context) m_handle->api().mpv_render_context_free(m_context);
        m_context = nullptr;
        m_notifier->deleteLater();
        m_handle.reset();
    }

    QOpenGLFramebufferObject* createFramebufferObject(const QSize& size) override {
        QOpenGLFramebufferObjectFormat format;
        format.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
        return new QOpenGLFramebufferObject(size, format);
    }

    void render() override {
        if (!m_handle || !m_handle->get()) return;
        if (!m_context && !m_failed) Create();
        if (!m_context) return;
        QOpenGLFramebufferObject* fbo = framebufferObject();
        mpv_opengl_fbo target{static_cast<int>(fbo->handle()), fbo->width(), fbo->height(), 0};
        int flipY = 0;
        mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &target},
                                     {MPV_RENDER_PARAM_FLIP_Y, &flipY},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        m_handle->api().mpv_render_context_render(m_context, params);
    }

private:
    void Create() {
        mpv_opengl_init_params gl{&GetProcAddress, nullptr};
        char api[] = MPV_RENDER_API_TYPE_OPENGL;
        mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, api},
                                     {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        if (m_handle->api().mpv_render_context_create(&m_context, m_handle->get(), params) < 0) {
            m_context = nullptr;
            m_failed = true;
            return;
        }
        m_handle->api().mpv_render_context_set_update_callback(m_context, &MpvRenderer::OnUpdate, m_notifier);
        QMetaObject::invokeMethod(m_notifier, "Ready", Qt::QueuedConnection);
    }

    static void OnUpdate(void* notifier) {
        QMetaObject::invokeMethod(static_cast<FrameNotifier*>(notifier), "FrameReady", Qt::QueuedConnection);
    }

    std::shared_ptr<MpvHandle> m_handle;
    mpv_render_context* m_context = nullptr;
    FrameNotifier* m_notifier = nullptr;
    bool m_failed = false;
};

}  // namespace

// libmpv draws into the framebuffer object with OpenGL's origin at the bottom (no flip), which
// is how Qt Quick shows a framebuffer object's texture: no mirroring (the test checks a picture
// that is red above and blue below).
MpvVideoItem::MpvVideoItem(QQuickItem* parent) : QQuickFramebufferObject(parent) {}

MpvVideoItem::~MpvVideoItem() = default;

void MpvVideoItem::componentComplete() {
    QQuickFramebufferObject::componentComplete();
    if (ViewBridge* bridge = ViewBridge::Of(qmlEngine(this))) m_handle = bridge->VideoHandle();
}

QQuickFramebufferObject::Renderer* MpvVideoItem::createRenderer() const {
    // Called on the render thread while the GUI thread waits.
    return new MpvRenderer(m_handle, const_cast<MpvVideoItem*>(this), ViewBridge::Of(qmlEngine(this)));
}

}  // namespace ktv

#include "MpvVideoItem.moc"
