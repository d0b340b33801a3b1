#pragma once
#include <QHash>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/Frame.h"
#include "ui/kit/ViewRegistry.h"

class QQmlEngine;

namespace ktv {

class ModelObject;
class RowsModel;
class MpvHandle;
struct Texture2D;

// The one object QML talks to, the singleton `Ktv` of `import KtvBridge`: it hands out a
// ModelObject per object id and a RowsModel per list id (the same one for the same id, for
// the whole run), re-resolves them when objects come or go, refreshes them after each frame,
// and forwards keys to the frame's Input. It holds no rules: what a key does is the core's.
class ViewBridge : public QObject {
    Q_OBJECT
public:
    ViewBridge(Frame& frame, const ViewRegistry& views, QObject* parent = nullptr);
    ~ViewBridge() override;

    // Makes the bridge this engine's `Ktv` singleton (the types are registered once per
    // process; each engine finds its own bridge), with the MpvVideoItem type and the image
    // providers "qr" and "picture" (pictures: the core's decoded pictures by key).
    using PictureLookup = std::function<std::shared_ptr<const Texture2D>(const std::string& key)>;
    static void Install(QQmlEngine& engine, ViewBridge& bridge, PictureLookup pictures = {});
    static ViewBridge* Of(QQmlEngine* engine);

    Q_INVOKABLE QObject* object(const QString& id);
    Q_INVOKABLE QObject* list(const QString& id);
    // Key events of the QML root; true when taken (every key is: focus is never QML's).
    // An auto-repeat press counts as a press; an auto-repeat release is not a release.
    Q_INVOKABLE bool keyPressed(int qtKey, bool autoRepeat = false);
    Q_INVOKABLE bool keyReleased(int qtKey, bool autoRepeat = false);

    // After a frame: re-resolve ids when the registry's generation changed, then read every
    // held object and list. True when anything QML binds to changed.
    bool Sync();
    uint64_t SyncCount() const { return m_syncs; }

    // The video the MpvVideoItem draws (the singing screen's player); null for none. A source
    // is asked when an item first needs the handle: asking starts libmpv, so a box that never
    // shows a video item never loads it.
    void SetVideoHandle(std::shared_ptr<MpvHandle> handle) { m_video = std::move(handle); }
    void SetVideoSource(std::function<std::shared_ptr<MpvHandle>()> source) { m_videoSource = std::move(source); }
    std::shared_ptr<MpvHandle> VideoHandle() {
        if (!m_video && m_videoSource) m_video = m_videoSource();
        return m_video;
    }
    // Called by the item's renderer (on the main thread) once it can draw.
    void RendererReady() { emit videoRendererReady(); }

signals:
    // A key came in: the frame driver runs a frame at once instead of at its next tick.
    void inputArrived();
    void videoRendererReady();

private:
    Frame& m_frame;
    const ViewRegistry& m_views;
    QHash<QString, ModelObject*> m_objects;
    QHash<QString, RowsModel*> m_lists;
    uint64_t m_generation = UINT64_MAX;
    uint64_t m_syncs = 0;
    std::shared_ptr<MpvHandle> m_video;
    std::function<std::shared_ptr<MpvHandle>()> m_videoSource;
};

}  // namespace ktv
