#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ktv {

// A picture as the QR code and the camera paths pass it around: rows top to bottom,
// 8-bit grey or 8-bit RGBA, no padding between rows.
class QRImage {
public:
    enum class Format { Grey = 1, Rgba = 4 };

    // Larger pictures are refused when loading: no camera or QR code needs them, and a
    // hostile file must not make us allocate gigabytes.
    static constexpr int kMaxDimension = 8192;

    QRImage() = default;
    // Black (grey 0, or RGBA 0,0,0,255).
    QRImage(int width, int height, Format format);

    int width = 0;
    int height = 0;
    Format format = Format::Grey;
    std::vector<uint8_t> pixels;

    bool Empty() const { return width <= 0 || height <= 0 || pixels.empty(); }
    int Channels() const { return static_cast<int>(format); }
    // Grey value of a pixel (RGBA by the usual luma weights).
    uint8_t Luma(int x, int y) const;
    QRImage ToRgba() const;
    QRImage ToGrey() const;

    // PNG or JPEG; a grey file stays grey, anything else becomes RGBA. Damaged, truncated or
    // oversized data gives nullopt and *error.
    static std::optional<QRImage> Load(const std::string& path, std::string* error = nullptr);
    static std::optional<QRImage> LoadFromMemory(std::span<const uint8_t> bytes, std::string* error = nullptr);

    std::vector<uint8_t> EncodePng() const;  // empty when the picture is empty
    // Replaces path as a whole: a failed write leaves the old file (or none), never a part.
    bool WritePng(const std::string& path, std::string* error = nullptr) const;
};

// A texture as the screens hold it: shared by every view that shows it, never changed.
using QRTexture = std::shared_ptr<const QRImage>;

}  // namespace ktv
