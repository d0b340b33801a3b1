#pragma once
#include <QQuickImageProvider>
#include <functional>
#include <memory>
#include <string>

namespace ktv {

struct Texture2D;

// "image://picture/<key>": the core's decoded pictures (singers, areas, talent shows) by the
// key a model hands out. The lookup runs on the main thread (QML Images stay synchronous,
// the pictures are decoded already); an unknown key gives an empty image.
class PictureImageProvider : public QQuickImageProvider {
public:
    using Lookup = std::function<std::shared_ptr<const Texture2D>(const std::string& key)>;
    explicit PictureImageProvider(Lookup lookup);
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

private:
    Lookup m_lookup;
};

// "image://qr/<text>": the text drawn as a QR code by the application's one encoder
// (QRCodeWrapper), at the requested size (square; 512 when none is asked).
class QrImageProvider : public QQuickImageProvider {
public:
    QrImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace ktv
