// Checks that a picture's buffer matches its dimensions, then has ZXing search it for a QR code.
// The macro must precede the ZXing headers, since it makes Result::text() return UTF-8 in a
// std::string.
#define ZX_USE_UTF8 1
#include "remote/qr/QRBarcodeReader.h"

#include <exception>

#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>
#include <ZXing/Result.h>

#include "app/Log.h"

namespace ktv {

std::optional<std::string> QRBarcodeReader::Decode(const QRImage& image) const {
    if (image.Empty()) return std::nullopt;
    // ImageView gets a bare pointer and reads by the dimensions, so a short buffer would be
    // overrun. The cast makes the whole product size_t: 640x480 with four channels needs 1228800
    // bytes.
    if (image.pixels.size() != static_cast<size_t>(image.width) * image.height * image.Channels()) {
        Debug::LogError("QR decode skipped: the frame holds " + std::to_string(image.pixels.size()) +
                        " bytes for " + std::to_string(image.width) + "x" + std::to_string(image.height));
        return std::nullopt;
    }
    const auto format = image.format == QRImage::Format::Grey ? ZXing::ImageFormat::Lum : ZXing::ImageFormat::RGBX;
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode).setTryHarder(true).setTryRotate(true).setTryDownscale(true);
    try {
        ZXing::Result result = ZXing::ReadBarcode(ZXing::ImageView(image.pixels.data(), image.width, image.height, format), hints);
        if (!result.isValid()) return std::nullopt;
        return result.text();
    } catch (const std::exception& e) {
        Debug::LogError(std::string("QR decode failed: ") + e.what());
        return std::nullopt;
    }
}

}  // namespace ktv
