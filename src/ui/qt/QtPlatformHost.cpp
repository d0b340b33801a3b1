#include "ui/qt/QtPlatformHost.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace ktv {

void QtPlatformHost::RequestQuit() {
    if (onQuit) onQuit();
    // Queued: the request comes from inside a frame, which must finish first.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
}

void QtPlatformHost::KillProcess() { RequestQuit(); }

}  // namespace ktv
