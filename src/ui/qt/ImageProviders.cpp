/*
 * Turns the id part of an image URL into a QImage, either by looking up a decoded picture or by
 * encoding the text as a QR code. Both providers undo the percent-encoding first, and both answer
 * a failed request with a null image and an empty size.
 */
#include "ui/qt/ImageProviders.h"

#include <QUrl>
#include <algorithm>
#include <cstring>

#include "online/web/DownloadHandlerTextureCache.h"
#include "remote/qr/QRCodeWrapper.h"

namespace ktv {

PictureImageProvider::PictureImageProvider(Lookup lookup)
    : QQuickImageProvider(QQuickImageProvider::Image), m_lookup(std::move(lookup)) {}

QImage PictureImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    std::shared_ptr<const Texture2D> t = m_lookup ? m_lookup(QUrl::fromPercentEncoding(id.toUtf8()).toStdString()) : nullptr;
    // The wrapping QImage below reads width * height * 4 bytes without a check of its own: a
    // 100x50 picture needs 20000.
    if (!t || t->width <= 0 || t->height <= 0 ||
        t->rgba.size() < static_cast<size_t>(t->width) * static_cast<size_t>(t->height) * 4) {
        if (size) *size = QSize();
        return {};
    }
    // A copy: the picture is shared with the core and may be dropped while the image lives.
    QImage image(t->rgba.data(), t->width, t->height, t->width * 4, QImage::Format_RGBA8888);
    QImage out = image.copy();
    // Reports the picture's own size, before any scaling.
    if (size) *size = out.size();
    // A 400x200 picture asked for at 100x100 becomes 100x50; a request with a zero side leaves it
    // at full size.
    if (requestedSize.isValid() && !requestedSize.isEmpty())
        out = out.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return out;
}

QrImageProvider::QrImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage QrImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    int side = 512;
    if (requestedSize.isValid() && !requestedSize.isEmpty()) side = std::max(requestedSize.width(), requestedSize.height());
    // A 10x20 request gives side 20, raised here to 32; the upper bound limits how large an image
    // one URL can demand.
    side = std::clamp(side, 32, 2048);
    std::string text = QUrl::fromPercentEncoding(id.toUtf8()).toStdString();
    QRTexture qr = text.empty() ? nullptr : QRCodeWrapper::GenerateQRCode(text, side, side);
    if (!qr || qr->Empty()) {
        if (size) *size = QSize();
        return {};
    }
    QRImage grey = qr->ToGrey();
    QImage out(grey.width, grey.height, QImage::Format_Grayscale8);
    // Copied row by row because QImage pads each scan line to four bytes while the source rows are
    // packed: a width of 33 takes 36 bytes per line in the image.
    for (int y = 0; y < grey.height; ++y)
        std::memcpy(out.scanLine(y), grey.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(grey.width),
                    static_cast<size_t>(grey.width));
    if (size) *size = out.size();
    return out;
}

}  // namespace ktv
