#pragma once
#include <QGuiApplication>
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

// Pixels of the focus colour (#FFD23F, which only the focus frame uses) in the rectangle
// around an item, grown by the frame's reach.
inline int FocusPixelsAround(const QImage& shot, const QQuickItem& item, int reach = 30) {
    QPointF topLeft = item.mapToScene(QPointF(0, 0));
    QRect r(int(topLeft.x()) - reach, int(topLeft.y()) - reach, int(item.width()) + 2 * reach,
            int(item.height()) + 2 * reach);
    r = r.intersected(shot.rect());
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            QColor c = shot.pixelColor(x, y);
            if (std::abs(c.red() - 0xFF) < 24 && std::abs(c.green() - 0xD2) < 24 && std::abs(c.blue() - 0x3F) < 40) ++n;
        }
    return n;
}

}  // namespace ktv::test
