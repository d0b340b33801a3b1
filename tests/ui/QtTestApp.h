#pragma once
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QString>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace ktv::test {

// One QGuiApplication for the whole test program, on the offscreen platform (no display;
// Qt Quick then draws with its software renderer).
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "ktv_tests_ui";
        static char* argv[] = {name, nullptr};
        app = new QGuiApplication(argc, argv);
    }
    void TearDown() override {
        delete app;
        app = nullptr;
    }
    QGuiApplication* app = nullptr;
};

// Processes events until the condition holds or the time is up (Qt's QTRY macros report to
// Qt Test's log, not to GoogleTest, so the tests wait with this and check its answer).
template <class Condition>
bool WaitFor(Condition condition, int ms = 3000) {
    QElapsedTimer t;
    t.start();
    for (;;) {
        if (condition()) return true;
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

// An item by its objectName, through the visual tree (Repeater delegates are children of
// their parent item, not of its QObject tree).
inline QQuickItem* FindItem(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = FindItem(child, name)) return found;
    return nullptr;
}

// Screenshots are kept under the build folder as artifacts.
inline std::string ScreenshotPath(const std::string& name) {
    std::filesystem::path dir = std::filesystem::path(KTV_BUILD_DIR) / "ui-screens";
    std::filesystem::create_directories(dir);
    return (dir / (name + ".png")).string();
}

inline bool IsFocusColour(const QColor& c) {
    return std::abs(c.red() - 0xFF) < 24 && std::abs(c.green() - 0xD2) < 24 && std::abs(c.blue() - 0x3F) < 40;
}

// Pixels of the focus colour in the whole picture.
inline int FocusPixels(const QImage& shot) {
    int n = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (IsFocusColour(shot.pixelColor(x, y))) ++n;
    return n;
}

// Pixels of the focus colour (#FFD23F, which only the focus frame uses) in the rectangle
// around an item, grown by the frame's reach.
inline int FocusPixelsAround(const QImage& shot, const QQuickItem& item, int reach = 30) {
    // As drawn: the item's own scale (1.05 when focused) included.
    QRect r = item.mapRectToScene(QRectF(0, 0, item.width(), item.height())).toAlignedRect().adjusted(-reach, -reach, reach, reach);
    r = r.intersected(shot.rect());
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (IsFocusColour(shot.pixelColor(x, y))) ++n;
    return n;
}

}  // namespace ktv::test
