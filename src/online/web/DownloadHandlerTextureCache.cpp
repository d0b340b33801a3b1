/*
 * Turns the finished reply of a picture request into RGBA pixels. GetContent refuses until the
 * receiver is marked complete, then passes the status and tag to Texture. That picks the bytes
 * from the disk cache or from the received body, decodes them and keeps the picture, so later
 * calls share one object.
 */
#include "online/web/DownloadHandlerTextureCache.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

#include <limits>

#include "app/Log.h"
#include "online/web/CacheUtility.h"
#include "online/web/TextureRequestUtility.h"

namespace ktv {

std::shared_ptr<Texture2D> Texture2D::Decode(std::string_view bytes) {
    // stb_image takes the length as an int, so a larger size would not survive the cast below.
    if (bytes.empty() || bytes.size() > size_t(std::numeric_limits<int>::max())) return nullptr;
    int w = 0, h = 0, channels = 0;
    // The final 4 asks for RGBA output whatever the file holds; channels receives the file's own
    // count and is not used. A 2 x 3 picture thus gives 2 * 3 * 4 = 24 bytes.
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                                            &w, &h, &channels, 4);
    if (!pixels) return nullptr;
    auto texture = std::make_shared<Texture2D>();
    texture->width = w;
    texture->height = h;
    texture->rgba.assign(pixels, pixels + size_t(w) * size_t(h) * 4);
    stbi_image_free(pixels);
    return texture;
}

std::shared_ptr<Texture2D> DownloadHandlerTextureCache::GetContent(TextureRequest& request, std::string* error) {
    DownloadHandlerTextureCache& handler = request.downloadHandler;
    if (!handler.m_completed) {
        if (error) *error = "Not downloaded";
        return nullptr;
    }
    return handler.Texture(request.webRequest.ResponseCode(), request.webRequest.GetResponseHeader("Etag"), error);
}

std::shared_ptr<Texture2D> DownloadHandlerTextureCache::Texture(long status, const std::optional<std::string>& etag,
                                                                std::string* error) {
    // Once decoded, the status is no longer looked at. A failed decode leaves m_texture null, so
    // the next call goes through all the steps again.
    if (m_texture) return m_texture;
    std::string bytes;
    if (status == 304) {
        auto cached = CacheUtility::LoadCache(m_url);
        if (!cached) {
            if (error) *error = "Cached picture missing for " + m_url;
            return nullptr;
        }
        bytes = std::move(*cached);
    } else if (status == 200) {
        bytes = m_buffer;
        // The result is ignored because the picture is decoded from memory: a failed write costs
        // the cache entry, not the picture. A reply without a tag is stored with an empty one.
        CacheUtility::SaveCache(m_url, etag.value_or(""), bytes);
    } else {
        return nullptr;
    }
    m_texture = Texture2D::Decode(bytes);
    if (!m_texture && error) *error = "Picture cannot be decoded: " + m_url;
    return m_texture;
}

}  // namespace ktv
