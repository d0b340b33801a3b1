/*
 * Keeps one key per file and gives back the same bytes on later calls. GetOrCreateKey checks the
 * alias, readies the folder and reads the file; when the file is missing or damaged it draws
 * random bytes and publishes them through AtomicFile::CreateNew. Read sorts what it meets into
 * four outcomes, which decide whether a key is returned, made or refused. KeyPath joins its parts
 * unchecked, so the alias check has to come first.
 */
#include "platform/FileKeyStore.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/Log.h"
#include "platform/AtomicFile.h"

namespace ktv {

FileKeyStore::FileKeyStore(std::string folder) : m_folder(std::move(folder)) {}

std::string FileKeyStore::Describe() const { return "key file store in " + m_folder; }

std::string FileKeyStore::KeyPath(const std::string& alias) const { return m_folder + "/" + alias + ".key"; }

bool FileKeyStore::EnsureFolder() {
    std::error_code ec;
    // The error code only enriches the log line; the stat below decides, so a folder that already
    // exists passes.
    std::filesystem::create_directories(m_folder, ec);
    struct stat st {};
    if (::stat(m_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        Debug::LogError("Key store folder " + m_folder + " cannot be made" + (ec ? ": " + ec.message() : ""));
        return false;
    }
    // Only the permission bits count: 0755 is tightened to 0700, while a folder already at 0700 is
    // left alone.
    if ((st.st_mode & 0777) != 0700 && ::chmod(m_folder.c_str(), 0700) != 0) {
        Debug::LogError("Key store folder " + m_folder + " cannot be made private: " + std::strerror(errno));
        return false;
    }
    return true;
}

FileKeyStore::ReadResult FileKeyStore::Read(const std::string& path, std::vector<uint8_t>& key) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return ReadResult::Missing;
        if (errno == ELOOP) return ReadResult::Damaged;  // a link where the key belongs
        Debug::LogError("Key file " + path + " cannot be read: " + std::strerror(errno));
        return ReadResult::Failed;
    }
    struct stat st {};
    ReadResult result = ReadResult::Damaged;
    // fstat looks at the opened file itself, so the checks hold for the very bytes read below,
    // even if the path is renamed meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == off_t(kKeySize)) {
        key.assign(kKeySize, 0);
        size_t done = 0;
        while (done < kKeySize) {
            ssize_t n = ::read(fd, key.data() + done, kKeySize - done);
            if (n < 0 && errno == EINTR) continue;
            // Zero means the file ended early, so it shrank after the size check; the result then
            // stays Damaged.
            if (n <= 0) break;
            done += size_t(n);
        }
        if (done == kKeySize) {
            result = ReadResult::Found;
            // Any group or other bit counts: 0644 leaves 044 and is tightened, 0600 leaves 0.
            if ((st.st_mode & 077) != 0) {
                Debug::LogWarning("Key file " + path + " was readable by others; made private");
                ::fchmod(fd, 0600);
            }
        } else {
            // clear() alone would leave the part already read in memory.
            OPENSSL_cleanse(key.data(), key.size());
            key.clear();
        }
    }
    ::close(fd);
    return result;
}

std::optional<std::vector<uint8_t>> FileKeyStore::ReadKey(const std::string& alias) {
    if (!IsValidKeyAlias(alias)) return std::nullopt;
    std::vector<uint8_t> key;
    // Missing, damaged and unreadable files all come back as none here, and a damaged one stays
    // where it is.
    if (Read(KeyPath(alias), key) == ReadResult::Found) return key;
    return std::nullopt;
}

bool FileKeyStore::RemoveKey(const std::string& alias) {
    return IsValidKeyAlias(alias) && ::unlink(KeyPath(alias).c_str()) == 0;
}

std::optional<std::vector<uint8_t>> FileKeyStore::GetOrCreateKey(const std::string& alias) {
    if (!IsValidKeyAlias(alias)) {
        Debug::LogError("Key alias '" + alias + "' is not allowed");
        return std::nullopt;
    }
    if (!EnsureFolder()) return std::nullopt;
    const std::string path = KeyPath(alias);
    // Twice at most: a second process may create the key between our read and our create.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::vector<uint8_t> key;
        switch (Read(path, key)) {
            case ReadResult::Found: return key;
            // The file may still hold the good key, so it is neither moved nor replaced.
            case ReadResult::Failed: return std::nullopt;
            // The rename overwrites an earlier ".damaged" file, so only the latest one is kept.
            case ReadResult::Damaged:
                // Keep what was there for whoever looks into it; a new key replaces it.
                if (::rename(path.c_str(), (path + ".damaged").c_str()) != 0) {
                    Debug::LogError("Key file " + path + " is damaged and cannot be moved aside: " +
                                    std::strerror(errno));
                    return std::nullopt;
                }
                Debug::LogWarning("Key file " + path + " is damaged; moved aside as " + path + ".damaged");
                break;
            case ReadResult::Missing: break;
        }
        key.assign(kKeySize, 0);
        if (RAND_bytes(key.data(), int(kKeySize)) != 1) {
            Debug::LogError("No random bytes for a new key");
            return std::nullopt;
        }
        bool existed = false;
        std::string error;
        if (AtomicFile::CreateNew(path, key, 0600, &existed, &error)) return key;
        // These bytes never became the stored key. If another process got there first, the next
        // pass reads its key instead.
        OPENSSL_cleanse(key.data(), key.size());
        if (!existed) {
            Debug::LogError("Key file cannot be written: " + error);
            return std::nullopt;
        }
    }
    // Reached only when both passes found no usable key and yet lost the create to an existing
    // file.
    Debug::LogError("Key file " + path + " keeps changing under us");
    return std::nullopt;
}

}  // namespace ktv
