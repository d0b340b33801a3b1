// The memory and start-up baseline of the box's figures: a bare Qt Quick window of the same
// size, graphics API and font, with nothing of ours in it. Prints "ready" on its first frame.
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <cstdio>

int main(int argc, char** argv) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    QQmlComponent c(view.engine());
    c.setData("import QtQuick\nRectangle { color: '#0A0F1F'\n"
              "  Text { anchors.centerIn: parent; text: '點歌'; color: 'white'; font.family: 'Noto Sans CJK TC';"
              " font.pixelSize: 72 } }",
              QUrl());
    auto* root = qobject_cast<QQuickItem*>(c.create());
    if (!root) {
        std::fprintf(stderr, "bare-quick-window: %s\n", qPrintable(c.errorString()));
        return 1;
    }
    view.setContent(QUrl(), &c, root);
    view.resize(1920, 1080);
    view.show();
    bool printed = false;
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] {
        if (printed) return;
        printed = true;
        std::printf("ready\n");
        std::fflush(stdout);
    });
    return app.exec();
}
