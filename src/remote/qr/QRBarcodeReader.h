#pragma once
#include <optional>
#include <string>

#include "remote/qr/QRImage.h"

namespace ktv {

// The scanner's decoder: QR codes only (a product barcode in view is not a host address),
// trying harder, rotated and downscaled, as a camera frame needs.
class QRBarcodeReader {
public:
    // The text of the first QR code found in the picture (UTF-8), or nullopt.
    std::optional<std::string> Decode(const QRImage& image) const;
};

}  // namespace ktv
