/*
 * Holds pictures for the QR and camera paths, converts them between grey and RGBA, decodes image
 * files and encodes PNG. Loading from a path reads the whole file and hands the bytes to the
 * memory loader, so both ways share the same size checks. Writing first encodes in memory and then
 * replaces the file in one step, so nothing on disk is touched when encoding fails.
 */
#include "remote/qr/QRImage.h"

#include <fstream>
#include <iterator>
#include <limits>

#include <stb_image.h>
#include <stb_image_write.h>

#include "platform/AtomicFile.h"

namespace ktv {

namespace {

void SetError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

}  // namespace

QRImage::QRImage(int w, int h, Format f) : width(w > 0 ? w : 0), height(h > 0 ? h : 0), format(f) {
    // A negative side has become 0, which leaves pixels empty. The cast makes the product size_t,
    // beyond the range of int.
    pixels.assign(static_cast<size_t>(width) * height * Channels(), 0);
    // ToRgba relies on this: it writes the three colour bytes only and leaves alpha at 255.
    if (format == Format::Rgba)
        for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
}

uint8_t QRImage::Luma(int x, int y) const {
    // There is no bounds check, so the caller must keep x and y inside the picture.
    const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * Channels()];
    if (format == Format::Grey) return p[0];
    // The weights add up to 1000 and the 500 rounds to nearest: pure red gives (299 * 255 + 500) /
    // 1000 = 76, and white stays 255.
    return static_cast<uint8_t>((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
}

QRImage QRImage::ToRgba() const {
    if (format == Format::Rgba) return *this;
    QRImage out(width, height, Format::Rgba);
    for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; ++i) {
        out.pixels[i * 4] = out.pixels[i * 4 + 1] = out.pixels[i * 4 + 2] = pixels[i];
    }
    return out;
}

QRImage QRImage::ToGrey() const {
    if (format == Format::Grey) return *this;
    QRImage out(width, height, Format::Grey);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out.pixels[static_cast<size_t>(y) * width + x] = Luma(x, y);
    return out;
}

std::optional<QRImage> QRImage::LoadFromMemory(std::span<const uint8_t> bytes, std::string* error) {
    if (bytes.empty()) {
        SetError(error, "no image data");
        return std::nullopt;
    }
    // stb_image takes the length as an int, and a larger value would be cut by the cast below.
    if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        SetError(error, "image data too large");
        return std::nullopt;
    }
    const int len = static_cast<int>(bytes.size());
    int w = 0, h = 0, comp = 0;
    // Read the header first so an absurd size is refused before anything is allocated.
    if (!stbi_info_from_memory(bytes.data(), len, &w, &h, &comp)) {
        SetError(error, std::string("not a readable image: ") + stbi_failure_reason());
        return std::nullopt;
    }
    if (w <= 0 || h <= 0 || w > kMaxDimension || h > kMaxDimension) {
        SetError(error, "image size " + std::to_string(w) + "x" + std::to_string(h) + " out of range");
        return std::nullopt;
    }
    // Grey with alpha has comp 2 and becomes RGBA as well, which keeps its transparency.
    const Format format = comp == 1 ? Format::Grey : Format::Rgba;
    const int want = static_cast<int>(format);
    // stb_image converts to the number of channels in want, but comp still reports the file's own
    // count, so the copy below must be sized with want.
    stbi_uc* data = stbi_load_from_memory(bytes.data(), len, &w, &h, &comp, want);
    if (!data) {
        SetError(error, std::string("image data damaged: ") + stbi_failure_reason());
        return std::nullopt;
    }
    QRImage image;
    image.width = w;
    image.height = h;
    image.format = format;
    image.pixels.assign(data, data + static_cast<size_t>(w) * h * want);
    stbi_image_free(data);
    return image;
}

std::optional<QRImage> QRImage::Load(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        SetError(error, "cannot open " + path);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        SetError(error, "cannot read " + path);
        return std::nullopt;
    }
    std::string why;
    auto image = LoadFromMemory(bytes, &why);
    if (!image) SetError(error, path + ": " + why);
    return image;
}

std::vector<uint8_t> QRImage::EncodePng() const {
    std::vector<uint8_t> out;
    // width, height and pixels are public and can be changed separately; a mismatch would make the
    // encoder read past the buffer.
    if (Empty() || pixels.size() != static_cast<size_t>(width) * height * Channels()) return out;
    auto sink = [](void* context, void* data, int size) {
        auto* v = static_cast<std::vector<uint8_t>*>(context);
        auto* p = static_cast<const uint8_t*>(data);
        v->insert(v->end(), p, p + size);
    };
    if (!stbi_write_png_to_func(sink, &out, width, height, Channels(), pixels.data(), width * Channels()))
        out.clear();
    return out;
}

bool QRImage::WritePng(const std::string& path, std::string* error) const {
    std::vector<uint8_t> png = EncodePng();
    if (png.empty()) {
        SetError(error, "no picture to write to " + path);
        return false;
    }
    std::string why;
    if (!AtomicFile::Replace(path, png, 0644, &why)) {
        SetError(error, why);
        return false;
    }
    return true;
}

}  // namespace ktv
