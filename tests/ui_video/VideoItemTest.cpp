// MpvVideoItem draws the player through libmpv's OpenGL render API. Needs an X server with
// OpenGL (the wrapper with_x.py starts Xvfb): offscreen Qt has no OpenGL context.
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/Frame.h"
#include "platform/video/MpvVideoPlayer.h"
#include "ui/kit/ViewRegistry.h"
#include "ui/qt/ViewBridge.h"

namespace {

using namespace ktv;

// A 2 s clip, red above and blue below (an upside-down picture shows), made once by ffmpeg.
std::string RedClip() {
    // The initialiser runs once per process, so both tests share its result. A failed ffmpeg run
    // leaves an empty path for the whole process, which the first test checks for before it builds
    // a scene.
    static std::string path = [] {
        std::filesystem::path p = std::filesystem::path(KTV_BUILD_DIR) / "media-fixtures-ui" / "red-over-blue.mkv";
        std::filesystem::create_directories(p.parent_path());
        if (!std::filesystem::exists(p)) {
            // Two 320x120 halves stacked give 320x240, the size of the window, so the colours meet
            // at row 120. The path is in single quotes because the command goes through a shell.
            std::string cmd =
                "ffmpeg -loglevel error -y -f lavfi -i color=c=red:s=320x120:r=25:d=2 -f lavfi -i "
                "color=c=blue:s=320x120:r=25:d=2 -filter_complex vstack -c:v ffv1 '" + p.string() + "'";
            if (std::system(cmd.c_str()) != 0) return std::string();
        }
        return p.string();
    }();
    return path;
}

// Members are destroyed in reverse order: the view with its item first, then the bridge, then the
// player, and last the registry and frame that those were built on. Keep the declarations in this
// order.
struct Scene {
    Frame frame;
    ViewRegistry views;
    std::unique_ptr<MpvVideoPlayer> player;
    std::unique_ptr<ViewBridge> bridge;
    std::unique_ptr<QQuickView> view;
    int ready = 0;

    Scene() {
        MpvVideoPlayer::Options o;
        o.vo = "libmpv";
        o.ao = "null";
        // Makes OpenMedia wait until ReleaseLoads is called, which happens below once the item
        // reports its renderer.
        o.holdLoadsForRenderer = true;
        player = std::make_unique<MpvVideoPlayer>(frame, o);
        bridge = std::make_unique<ViewBridge>(frame, views);
        bridge->SetVideoHandle(player->SharedHandle());
        QObject::connect(bridge.get(), &ViewBridge::videoRendererReady, [this] {
            ++ready;
            // The player-first test resets the player while the bridge lives on, so a late signal
            // must find the pointer checked.
            if (player) player->ReleaseLoads();
        });
        view = std::make_unique<QQuickView>();
        // Comes before the QML is compiled, because that text imports KtvBridge.
        ViewBridge::Install(*view->engine(), *bridge);
        QQmlComponent c(view->engine());
        c.setData("import QtQuick\nimport KtvBridge\nRectangle { color: 'black'; width: 320; height: 240\n"
                  "  MpvVideoItem { anchors.fill: parent } }",
                  QUrl());
        auto* root = qobject_cast<QQuickItem*>(c.create());
        // EXPECT rather than ASSERT: a fatal assertion returns from the function, which a
        // constructor does not allow.
        EXPECT_NE(root, nullptr) << c.errorString().toStdString();
        view->setContent(QUrl(), &c, root);
        view->resize(320, 240);
    }
    // Frames until the condition holds (mpv decodes on its own threads; the picture comes
    // through the item's update requests).
    template <class F>
    bool Until(F done, int ms = 10000) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            // Both loops are driven from this one thread: the application's frame first, then Qt's
            // events. The condition is tested after them, so even one that already holds gets one
            // round.
            frame.Update(0.016);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 16);
            if (done()) return true;
        }
        return false;
    }
    bool RedOverBlue() {
        QImage shot = view->grabWindow();
        if (shot.isNull()) return false;
        // In a 240-row picture the samples are rows 60 and 180, the middle of each half and far
        // from the seam. The limits leave room for colour conversion, while the black background
        // fails both and a flipped picture fails too.
        QColor top = shot.pixelColor(shot.width() / 2, shot.height() / 4);
        QColor bottom = shot.pixelColor(shot.width() / 2, shot.height() * 3 / 4);
        return top.red() > 200 && top.blue() < 60 && bottom.blue() > 200 && bottom.red() < 60;
    }
};

TEST(MpvVideoItem, DrawsThePlayersPictureOnceItsRendererExists) {
    ASSERT_FALSE(RedClip().empty()) << "ffmpeg could not make the clip";
    Scene s;
    ASSERT_TRUE(s.player->IsValid());
    ASSERT_TRUE(s.player->OpenMedia(RedClip()));
    // Must be checked before show(), since showing the window is what lets a renderer appear and
    // release the load.
    EXPECT_TRUE(s.player->LoadsHeld()) << "no render context yet: the load waits";
    s.player->Play();
    s.view->show();
    ASSERT_TRUE(s.Until([&] { return s.ready > 0; })) << "the renderer never said it was ready";
    EXPECT_FALSE(s.player->LoadsHeld());
    EXPECT_TRUE(s.Until([&] { return s.player->IsPlaying() && s.RedOverBlue(); })) << "the clip's picture is not drawn upright";
    std::filesystem::create_directories(std::filesystem::path(KTV_BUILD_DIR) / "ui-screens");
    s.view->grabWindow().save(QString::fromUtf8(KTV_BUILD_DIR "/ui-screens/video-item.png"));
}

// The render context must go before the handle whichever side is torn down first.
TEST(MpvVideoItem, TearsDownInEitherOrder) {
    for (bool viewFirst : {true, false}) {
        SCOPED_TRACE(viewFirst ? "view first" : "player first");
        Scene s;
        s.player->OpenMedia(RedClip());
        s.player->Play();
        s.view->show();
        // Playback cannot begin while the load is held, so playing also proves that a renderer
        // exists to be torn down.
        ASSERT_TRUE(s.Until([&] { return s.player->IsPlaying(); }));
        if (viewFirst) {
            s.view.reset();
            s.player.reset();
        } else {
            s.player.reset();
            // A condition that never holds turns Until into a plain 200 ms run of frames.
            s.Until([] { return false; }, 200);  // the item keeps drawing the last picture
            s.view.reset();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);  // before any window
    QGuiApplication app(argc, argv);
    // Set after the application object, whose constructor takes the locale from the environment on
    // Unix and would undo an earlier call.
    std::setlocale(LC_NUMERIC, "C");  // libmpv refuses other numeric locales
    return RUN_ALL_TESTS();
}
