/*
 * Turns a text into a grey picture in two stages: ZXing delivers a matrix with one cell per
 * module, then the code here enlarges it by a whole factor and paints the dark modules onto a
 * white image. Every failure, from a bad size to a library exception, passes through one helper
 * that logs it and supplies the null result.
 */
#include "remote/qr/QRCodeWrapper.h"

#include <algorithm>
#include <exception>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include "app/Log.h"

namespace ktv {

QRTexture QRCodeWrapper::GenerateQRCode(const std::string& content, int width, int height) {
    auto fail = [&](const std::string& why) -> QRTexture {
        Debug::LogError("QR code not made (" + std::to_string(content.size()) + " bytes of text, " +
                        std::to_string(width) + "x" + std::to_string(height) + "): " + why);
        return nullptr;
    };
    if (width <= 0 || height <= 0 || width > QRImage::kMaxDimension || height > QRImage::kMaxDimension)
        return fail("size out of range");

    ZXing::BitMatrix modules;
    try {
        // The library's margin counts pixels, not modules; take the bare module matrix (size 0
        // gives one pixel per module) and draw the quiet zone here.
        modules = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                      .setEncoding(ZXing::CharacterSet::UTF8)
                      .setMargin(0)
                      .encode(content, 0, 0);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    const int codeWidth = modules.width();
    const int codeHeight = modules.height();
    if (codeWidth <= 0 || codeHeight <= 0) return fail("the encoder returned no modules");

    // Integer division rounds down, so all modules get the same whole size and the rest becomes
    // extra margin. A 25-module code at 512x512 gives 512 / 27 = 18, takes 450 pixels and starts
    // at left = top = 31.
    const int scale = std::min(width / (codeWidth + 2 * kQuietZone), height / (codeHeight + 2 * kQuietZone));
    if (scale < 1) return fail("a code of " + std::to_string(codeWidth) + " modules does not fit");
    const int left = (width - codeWidth * scale) / 2;
    const int top = (height - codeHeight * scale) / 2;

    auto image = std::make_shared<QRImage>(width, height, QRImage::Format::Grey);
    // A new QRImage is black, so without this fill the quiet zone and the light modules would be
    // dark.
    std::fill(image->pixels.begin(), image->pixels.end(), uint8_t{255});
    for (int my = 0; my < codeHeight; ++my) {
        for (int mx = 0; mx < codeWidth; ++mx) {
            if (!modules.get(mx, my)) continue;
            for (int y = top + my * scale, ye = y + scale; y < ye; ++y) {
                uint8_t* row = &image->pixels[static_cast<size_t>(y) * width];
                std::fill(row + left + mx * scale, row + left + (mx + 1) * scale, uint8_t{0});
            }
        }
    }
    return image;
}

}  // namespace ktv
