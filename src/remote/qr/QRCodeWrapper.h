#pragma once
#include <string>

#include "remote/qr/QRImage.h"

namespace ktv {

// The one QR encoding call of the application.
class QRCodeWrapper {
public:
    static constexpr int kQuietZone = 1;  // modules of white around the code

    // Encodes content as a QR code (character set UTF-8, the library's default error
    // correction) drawn at width x height grey pixels: whole pixels per module, the code
    // centred, at least one module of white on each side. Null, with an error logged, when
    // the text does not fit a QR code or the size cannot hold it.
    static QRTexture GenerateQRCode(const std::string& content, int width, int height);
};

}  // namespace ktv
