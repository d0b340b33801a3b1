/*
 * Connects QML to the registered models: QML asks for an object or list by id and gets one cached
 * wrapper per id, owned by the bridge. Sync rebinds the wrappers when the registry's generation
 * has moved, then refreshes them and reports whether anything changed. Keys go the other way, into
 * the frame's input, followed by a signal that lets a frame run at once.
 */
#include "ui/qt/ViewBridge.h"

#include <QQmlEngine>
#include <mutex>

#include "ui/qt/ImageProviders.h"
#include "ui/qt/KeyRouting.h"
#include "ui/qt/MpvVideoItem.h"
#include "ui/qt/ModelObject.h"
#include "ui/qt/RowsModel.h"

namespace ktv {

namespace {
constexpr const char* kEngineProperty = "ktvViewBridge";
}

ViewBridge::ViewBridge(Frame& frame, const ViewRegistry& views, QObject* parent)
    : QObject(parent), m_frame(frame), m_views(views) {}

ViewBridge::~ViewBridge() = default;

void ViewBridge::Install(QQmlEngine& engine, ViewBridge& bridge, PictureLookup pictures) {
    // QML types are registered once per process, while the import path, property and providers
    // below are set for each engine.
    static std::once_flag once;
    std::call_once(once, [] {
        qmlRegisterSingletonType<ViewBridge>("KtvBridge", 1, 0, "Ktv", [](QQmlEngine* e, QJSEngine*) -> QObject* {
            ViewBridge* b = Of(e);
            // Without this the engine would take ownership of the singleton and delete it on
            // shutdown.
            if (b) QQmlEngine::setObjectOwnership(b, QQmlEngine::CppOwnership);
            return b;
        });
        qmlRegisterType<MpvVideoItem>("KtvBridge", 1, 0, "MpvVideoItem");
    });
    // The module Ktv sits at qrc:/Ktv/ (qt_add_qml_module); Qt 6.4 does not look in qrc:/ itself.
    engine.addImportPath(QStringLiteral("qrc:/"));
    // Has to be set before QML first uses Ktv, because the singleton callback finds the bridge
    // through this property.
    engine.setProperty(kEngineProperty, QVariant::fromValue(static_cast<QObject*>(&bridge)));
    engine.addImageProvider(QStringLiteral("qr"), new QrImageProvider);  // the engine owns them
    engine.addImageProvider(QStringLiteral("picture"), new PictureImageProvider(std::move(pictures)));
}

ViewBridge* ViewBridge::Of(QQmlEngine* engine) {
    if (!engine) return nullptr;
    return qobject_cast<ViewBridge*>(engine->property(kEngineProperty).value<QObject*>());
}

QObject* ViewBridge::object(const QString& id) {
    auto it = m_objects.find(id);
    if (it != m_objects.end()) return *it;
    auto* o = new ModelObject(m_views, id, this);
    QQmlEngine::setObjectOwnership(o, QQmlEngine::CppOwnership);
    // An unknown id still gets a wrapper, with "present" false; a later Sync binds it once the id
    // is registered.
    o->Bind(m_views.Find(id.toStdString()));
    // Reads the values now, so the caller's first bindings don't start out empty until the next
    // Sync.
    o->Refresh();
    m_objects.insert(id, o);
    return o;
}

QObject* ViewBridge::list(const QString& id) {
    auto it = m_lists.find(id);
    if (it != m_lists.end()) return *it;
    auto* l = new RowsModel(m_views, id, this);
    QQmlEngine::setObjectOwnership(l, QQmlEngine::CppOwnership);
    // Bind already takes the count and version, so no Refresh follows.
    l->Bind(m_views.FindList(id.toStdString()));
    m_lists.insert(id, l);
    return l;
}

bool ViewBridge::keyPressed(int qtKey, bool autoRepeat) {
    (void)autoRepeat;  // a held key's repeats are presses too: the focus walks on
    // Pressed before the signal, since FrameDriver runs a frame from it and that frame must see
    // the key.
    m_frame.input.Press(KeyFromQt(qtKey));
    emit inputArrived();
    return true;
}

bool ViewBridge::keyReleased(int qtKey, bool autoRepeat) {
    // Auto-repeat also sends releases while the key is still down; only the real one counts.
    if (!autoRepeat) m_frame.input.Release(KeyFromQt(qtKey));
    return true;
}

bool ViewBridge::Sync() {
    ++m_syncs;
    // Rebinding comes before any Refresh, which would otherwise read through pointers to objects
    // already unregistered.
    if (m_views.Generation() != m_generation) {
        m_generation = m_views.Generation();
        for (ModelObject* o : std::as_const(m_objects)) o->Bind(m_views.Find(o->id().toStdString()));
        for (RowsModel* l : std::as_const(m_lists)) l->Bind(m_views.FindList(l->id().toStdString()));
    }
    bool changed = false;
    // The |= form calls Refresh on every wrapper, where a short-circuiting || would stop at the
    // first change.
    for (ModelObject* o : std::as_const(m_objects)) changed |= o->Refresh();
    for (RowsModel* l : std::as_const(m_lists)) changed |= l->Refresh();
    return changed;
}

}  // namespace ktv
