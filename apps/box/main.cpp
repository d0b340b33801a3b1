// ktv-box: the box application. Options, the run's Services and screen models, the bridge,
// the QML module Ktv, and the Qt event loop; everything else is the core's.
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BoxTrace.h"
#include "app/Settings.h"
#include "catalogue/CatalogueAssetLoader.h"
#include "platform/video/MpvVideoPlayer.h"
#include "services/Services.h"
#include "singing/GameManager.h"
#include "singing/SingPanelManager.h"
#include "ui/qt/FrameDriver.h"
#include "ui/qt/QtPlatformHost.h"
#include "ui/qt/ViewBridge.h"
#include "ui/screens/BoxScreens.h"

#ifndef KTV_VERSION
#define KTV_VERSION "0.0.0"
#endif

namespace {

struct BoxOptions {
    std::string config;
    std::string screenshot;
    bool fullscreen = false;
    bool trace = false;
};

void Usage(FILE* to) {
    std::fprintf(to,
                 "usage: ktv-box [--config FILE] [--fullscreen] [--trace] [--screenshot FILE] [--version]\n"
                 "  --config FILE      settings (TOML; default: %s)\n"
                 "  --fullscreen       full screen (a TV); otherwise a window\n"
                 "  --trace            JSON lines on stdout: focus, pages, toasts, log\n"
                 "  --screenshot FILE  save the window as PNG once the main menu is ready, then quit\n"
                 "keys: arrows move the focus, Return/Enter = OK, Escape/Backspace = Back\n",
                 ktv::DefaultSettingsPath().c_str());
}

// A model field as a number, or the fallback while the object is not there.
int64_t FieldInt(const ktv::ViewRegistry& views, const char* id, const char* field, int64_t fallback) {
    const ktv::ViewFields* f = views.Find(id);
    return f ? ktv::ViewInt(f->Get(field), fallback) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    bool tracing = false;
    // --trace: where the start-up time goes (milliseconds since main).
    auto phase = [&](const char* name) {
        if (!tracing) return;
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        ktv::BoxTrace::Emit({{"event", "phase"}, {"name", name}, {"ms", ms}});
    };
    BoxOptions opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--version") {
            std::printf("ktv-box %s\n", KTV_VERSION);
            return 0;
        } else if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        } else if (a == "--fullscreen") {
            opt.fullscreen = true;
        } else if (a == "--trace") {
            opt.trace = true;
        } else if ((a == "--config" || a == "--screenshot") && i + 1 < argc) {
            (a == "--config" ? opt.config : opt.screenshot) = argv[++i];
        } else {
            std::fprintf(stderr, "ktv-box: unknown or incomplete option '%s'\n", a.c_str());
            Usage(stderr);
            return 2;
        }
    }

    std::string configPath = opt.config.empty() ? ktv::DefaultSettingsPath() : opt.config;
    if (!opt.config.empty() && !std::filesystem::exists(opt.config)) {
        std::fprintf(stderr, "ktv-box: the settings file %s does not exist\n", opt.config.c_str());
        return 2;
    }
    ktv::SettingsResult loaded = ktv::LoadSettingsFile(configPath);
    if (!loaded.settings) {
        std::fprintf(stderr, "ktv-box: bad settings: %s\n", loaded.error.c_str());
        return 2;
    }
    ktv::Settings settings = std::move(*loaded.settings);
    tracing = opt.trace;
    settings.role = "tv";

    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "ktv-box: no display to open a window on (set DISPLAY, or run under xvfb-run)\n");
        return 2;
    }
    // libmpv's render API needs the OpenGL scene graph: chosen before any window exists.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName("ktv-box");
    // Qt has set the locale from the environment; libmpv refuses any numeric locale but "C".
    std::setlocale(LC_NUMERIC, "C");

    auto host = std::make_shared<ktv::QtPlatformHost>();
    // The singing screen's player; Services owns it (it must not outlive the run's frame).
    ktv::MpvVideoPlayer* player = nullptr;
    ktv::Services::Options o;
    o.paths = ktv::Paths::FromSettings(settings);
    o.settings = settings;
    o.echoLog = !opt.trace;  // with --trace the log lines are JSON lines on stdout
    o.loadCatalogue = true;  // in the background: the menu shows before the catalogue is in
    o.lanStartup = settings.lanEnabled;
    o.platformHost = host;
    o.makeMediaOutput = [&player](ktv::Frame& frame) {
        ktv::MpvVideoPlayer::Options mo;
        mo.vo = "libmpv";
        mo.holdLoadsForRenderer = true;
        auto made = std::make_shared<ktv::MpvVideoPlayer>(frame, mo);
        player = made.get();
        return ktv::Services::Options::MediaOutput{made, made};
    };

    const std::string assetPath = o.paths.streamingAssetsPath + "/BookHolderSong.asset";
    ktv::BoxTrace trace;  // outlives the run: its controls' teardown still moves the focus
    phase("qt");
    ktv::Services services(std::move(o));
    if (opt.trace) trace.Attach(services);
    ktv::BoxScreens screens(services);
    if (opt.trace) screens.Context().OnPanel.Add([](const std::string& id, bool opened) {
        ktv::BoxTrace::Emit({{"event", opened ? "open" : "close"}, {"id", id}});
    });
    phase("services");
    services.Start();
    phase("started");
    screens.Start();
    if (!std::filesystem::exists(assetPath)) {
        std::string text = "ktv-box: no song catalogue at " + assetPath + " (set [paths] assets_dir in the settings)";
        std::fprintf(stderr, "%s\n", text.c_str());
        services.log.Write(ktv::LogLevel::Error, text);
    }

    ktv::ViewBridge bridge(services.frame, services.focus.views);
    QQuickView view;
    view.setTitle("KTV");
    view.setColor(Qt::black);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    ktv::ViewBridge::Install(*view.engine(), bridge);
    if (player) {
        // libmpv starts when a video item first needs the player, not with the box.
        bridge.SetVideoSource([player] { return player->SharedHandle(); });
        QObject::connect(&bridge, &ktv::ViewBridge::videoRendererReady, [player] { player->ReleaseLoads(); });
    }
    QObject::connect(view.engine(), &QQmlEngine::quit, &app, &QCoreApplication::quit);
    view.setSource(QUrl(QStringLiteral("qrc:/Ktv/Main.qml")));
    phase("qml");
    if (view.status() != QQuickView::Ready) {
        for (const auto& e : view.errors()) std::fprintf(stderr, "ktv-box: %s\n", qPrintable(e.toString()));
        return 1;
    }
    view.resize(1920, 1080);
    if (opt.fullscreen) view.showFullScreen();
    else view.show();
    view.requestActivate();  // without a window manager nothing else gives the window the keys

    ktv::FrameDriver driver(services.frame, bridge);
    // Ready: the main menu takes input and the catalogue is in; the next frame drawn shows it.
    // The swap is timed where it happens (the render loop may have its own thread, and the
    // main thread may be busy when the queued signal would arrive).
    std::atomic<bool> readyArmed{false};
    std::atomic<int64_t> readySwapNs{0};
    QObject::connect(&driver, &ktv::FrameDriver::frameDone, [&](bool) {
        if (readyArmed || !services.catalogueLoader || !services.catalogueLoader->Completed() ||
            FieldInt(services.focus.views, "main", "menuInteractable", 1) == 0)
            return;
        phase("interactive");
        readyArmed = true;
        view.update();
    });
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] {
        if (!readyArmed || readySwapNs != 0) return;
        readySwapNs = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
        QMetaObject::invokeMethod(&view, [&] {
            if (opt.trace) ktv::BoxTrace::Emit({{"event", "ready"}, {"ms", double(readySwapNs) / 1e6}});
            if (opt.screenshot.empty()) return;
            QImage shot = view.grabWindow();  // before quitting: quit closes the window
            if (!shot.save(QString::fromStdString(opt.screenshot)))
                std::fprintf(stderr, "ktv-box: could not write %s\n", opt.screenshot.c_str());
            app.quit();
        }, Qt::QueuedConnection);
    }, Qt::DirectConnection);
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] {
        if (opt.trace) trace.FrameSwapped();
    });  // queued to the main thread when the render loop has its own thread
    driver.Start();
    phase("shown");
    bool firstFrame = false;
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] {
        if (firstFrame) return;
        phase("first frame");
        firstFrame = true;
        // The painted pictures (canvases) can paint only once the scene graph exists; a second
        // frame lets them do it now, while the catalogue is still loading.
        view.update();
    });
    QObject::connect(&driver, &ktv::FrameDriver::frameDone, [&, loaded = false](bool) mutable {
        if (!loaded && services.catalogueLoader && services.catalogueLoader->Completed()) phase("catalogue");
        loaded = loaded || (services.catalogueLoader && services.catalogueLoader->Completed());
    });

    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] {
        driver.Stop();
        services.OnApplicationQuit();
    });
    return app.exec();
}
