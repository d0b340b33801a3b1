/*
 * Stores downloaded pictures on disk and gives them back by address. An address is hashed into a
 * folder name, and reading the tag, reading the bytes and saving all start from that folder. A tag
 * is given out only while the data file stands beside it, because a request sent with the tag may
 * be answered by a 304, whose picture then has to come from LoadCache.
 */
#include "online/web/CacheUtility.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>

#include "app/Log.h"
#include "app/RunContext.h"
#include "platform/AtomicFile.h"

namespace ktv {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    // Inserting an empty file sets the fail bit on ss, not on in, so an empty tag file comes back
    // as an empty string rather than as nothing.
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ss.str();
}

bool WriteWhole(const std::string& path, std::string_view bytes) {
    std::string error;
    auto span = std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (AtomicFile::Replace(path, span, 0644, &error)) return true;
    Debug::LogWarning("Picture cache: cannot write " + path + ": " + error);
    return false;
}

}  // namespace

std::string CacheUtility::CacheRoot() {
    return RunContext::Current().paths.persistentDataPath + "/" + CacheFolder + "/Shared/WebCache/";
}

std::string CacheUtility::CacheKey(std::string_view url) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(url.data()), url.size(), digest);
    // For the 20-byte digest this is 4 * ((20 + 2) / 3) + 1 = 29: 28 Base64 characters and the
    // terminating zero that EVP_EncodeBlock writes but leaves out of n.
    unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
    int n = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
    std::string key(reinterpret_cast<const char*>(encoded), static_cast<size_t>(n));
    // A "/" left in the key would split the entry's folder into nested ones.
    for (char& c : key)
        if (c == '/') c = '_';
    return key;
}

std::string CacheUtility::GetCachePath(std::string_view url) { return CacheRoot() + CacheKey(url) + "/"; }

std::optional<std::string> CacheUtility::GetCacheEtag(std::string_view url) {
    std::string dir = GetCachePath(url);
    std::error_code ec;
    if (!fs::is_regular_file(dir + DataName, ec)) return std::nullopt;
    return ReadWhole(dir + InfoName);
}

std::optional<std::string> CacheUtility::LoadCache(std::string_view url) {
    return ReadWhole(GetCachePath(url) + DataName);
}

bool CacheUtility::SaveCache(std::string_view url, const std::string& etag, std::string_view raws) {
    std::string dir = GetCachePath(url);
    std::error_code ec;
    // The return value is also false for a folder that exists already, so ec alone tells a
    // failure.
    fs::create_directories(dir, ec);
    if (ec) {
        Debug::LogWarning("Picture cache: cannot make " + dir + ": " + ec.message());
        return false;
    }
    return WriteWhole(dir + InfoName, etag) && WriteWhole(dir + DataName, raws);
}

}  // namespace ktv
