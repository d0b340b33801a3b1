#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace ktv {

// The on-disk picture cache: one folder per address under the data folder's web cache, with
// the entity tag ("__info") and the bytes ("__data") as received. An entry counts only when
// both files exist. Entries are never expired; a later 200 reply replaces one.
class CacheUtility {
public:
    static constexpr const char* InfoName = "__info";
    static constexpr const char* DataName = "__data";
    static constexpr const char* CacheFolder = "PictureCache";

    // persistent data folder + "/PictureCache/Shared/WebCache/"
    static std::string CacheRoot();
    // SHA-1 of the address's UTF-8 bytes in standard Base64 with "/" replaced by "_".
    static std::string CacheKey(std::string_view url);
    static std::string GetCachePath(std::string_view url);  // ends with "/"
    static std::optional<std::string> GetCacheEtag(std::string_view url);
    static std::optional<std::string> LoadCache(std::string_view url);
    // Tag file first, then the data file, each replaced whole. False (with a warning line)
    // when either cannot be written.
    static bool SaveCache(std::string_view url, const std::string& etag, std::string_view raws);
};

}  // namespace ktv
