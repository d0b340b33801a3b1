#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ktv {

// A decoded picture: 8-bit RGBA rows, top row first.
struct Texture2D {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;

    // PNG or JPEG bytes; none when they are neither or damaged.
    static std::shared_ptr<Texture2D> Decode(std::string_view bytes);
};

class TextureRequest;

// The body receiver of a picture request: keeps the received bytes in memory and turns a
// finished reply into a picture (304: the cached bytes; 200: the bytes, stored in the cache
// with their "Etag"; any other status: none).
class DownloadHandlerTextureCache {
public:
    explicit DownloadHandlerTextureCache(std::string url) : m_url(std::move(url)) {}

    void ReceiveData(std::string_view chunk) { m_buffer.append(chunk); }
    void CompleteContent() { m_completed = true; }
    bool IsCompleted() const { return m_completed; }
    const std::string& Data() const { return m_buffer; }

    // The picture of a finished request. Null with *error set when the transfer has not
    // completed ("Not downloaded"), the cached bytes are gone, or the bytes do not decode;
    // null without an error for a status that carries no picture.
    static std::shared_ptr<Texture2D> GetContent(TextureRequest& request, std::string* error = nullptr);

private:
    std::shared_ptr<Texture2D> Texture(long status, const std::optional<std::string>& etag, std::string* error);

    std::string m_url;
    std::string m_buffer;
    bool m_completed = false;
    std::shared_ptr<Texture2D> m_texture;
};

}  // namespace ktv
