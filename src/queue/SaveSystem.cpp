/*
 * Moves each save record between memory and its own file. A save encodes the record to bytes and
 * replaces the file in one step; a load reads the whole file, decodes it and checks that it holds
 * the expected record type. The login takes one more step each way, sealing the password before
 * encoding and opening it after decoding, with the key store that SetKeyStore put in place
 * beforehand. Failures are logged here and come back as false or an empty optional.
 */
#include "queue/SaveSystem.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/Log.h"
#include "app/RunContext.h"
#include "platform/AtomicFile.h"
#include "platform/PasswordProtector.h"
#include "queue/NrbfSaveData.h"

namespace ktv {

namespace {

// Missing is kept apart from Failed because a first run has no files yet, and LoadRecord decides
// per file whether that deserves a log line.
enum class ReadStatus { Ok, Missing, Failed };

ReadStatus ReadWhole(const std::string& path, std::vector<uint8_t>& bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return ReadStatus::Missing;
        Debug::LogWarning("Cannot open " + path + ": " + std::strerror(errno));
        return ReadStatus::Failed;
    }
    struct stat st {};
    // Checks the open descriptor, not the path, so the answer is about the very file that is read
    // next. Opening a directory for reading can succeed, hence the regular-file test.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Debug::LogWarning(path + " is not a file");
        ::close(fd);
        return ReadStatus::Failed;
    }
    // Tested before the buffer is sized, so an oversized file costs no memory. The limit is
    // 67,108,864 bytes, and a file of exactly that size passes.
    if (size_t(st.st_size) > SaveSystem::kMaxFileSize) {
        Debug::LogWarning(path + " is too large to be a save file (" + std::to_string(st.st_size) + " bytes)");
        ::close(fd);
        return ReadStatus::Failed;
    }
    bytes.resize(size_t(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        // read may return less than asked. If a 10,000-byte file yields 4,096 bytes first, the
        // next call asks for 5,904 at offset 4,096.
        ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        // A signal interrupted the call before any data came, so it is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Debug::LogWarning("Cannot read " + path + ": " + std::strerror(errno));
            ::close(fd);
            return ReadStatus::Failed;
        }
        if (n == 0) break;
        done += size_t(n);
    }
    // If the file shrank after fstat, reading ends early; cutting the buffer keeps the unread zero
    // bytes away from the decoder.
    bytes.resize(done);
    ::close(fd);
    return ReadStatus::Ok;
}

// The record of one file, when it is of the expected type. Missing files are logged as the
// caller wants (silent for the login).
template <class T>
std::optional<T> LoadRecord(const char* fileName, bool logMissing) {
    std::string path = SaveSystem::PathOf(fileName);
    std::vector<uint8_t> bytes;
    switch (ReadWhole(path, bytes)) {
        case ReadStatus::Missing:
            if (logMissing) Debug::Log("File not found in " + path);
            return std::nullopt;
        case ReadStatus::Failed: return std::nullopt;
        case ReadStatus::Ok: break;
    }
    std::string error;
    std::optional<SaveRecord> record = NrbfSaveData::Decode(bytes, &error);
    if (!record) {
        Debug::LogWarning("Cannot read " + path + ": " + error);
        return std::nullopt;
    }
    // A file can decode well and still hold another kind of record; get_if then gives null and the
    // name of what was found is logged.
    if (T* r = std::get_if<T>(&*record)) return std::move(*r);
    Debug::LogWarning("Cannot read " + path + ": holds a " + NrbfSaveData::RecordName(*record) + " record");
    return std::nullopt;
}

// Takes the encoder's result together with its error text, so a failed encoding is logged here and
// never touches the file.
bool WriteRecord(const char* fileName, const std::optional<std::vector<uint8_t>>& bytes, const std::string& error) {
    std::string path = SaveSystem::PathOf(fileName);
    if (!bytes) {
        Debug::LogError("Cannot save " + path + ": " + error);
        return false;
    }
    std::error_code ec;
    // Passing ec selects the overload that does not throw on file system errors; a folder that
    // already exists is no error.
    std::filesystem::create_directories(RunContext::Current().paths.persistentDataPath, ec);
    std::string why;
    // Mode 0600 lets only the owning user read and write the file.
    if (!AtomicFile::Replace(path, *bytes, 0600, &why)) {
        Debug::LogError("Cannot save " + path + " (the previous file is kept): " + why);
        return false;
    }
    return true;
}

// Returns a reference so that SetKeyStore can assign through it. The pointer is null until then.
std::shared_ptr<KeyStore>& CurrentKeyStore() {
    static std::shared_ptr<KeyStore> keyStore;
    return keyStore;
}

// Built anew for each use, so a changed key store applies from the next save or load.
PasswordProtector Protector() { return PasswordProtector(CurrentKeyStore()); }

}  // namespace

std::string SaveSystem::PathOf(const char* fileName) {
    // Plain concatenation: the file names begin with a slash, so the folder is expected without
    // one at its end.
    return RunContext::Current().paths.persistentDataPath + fileName;
}

bool SaveSystem::SaveFavData(const FavSaveData& data) {
    std::string error;
    auto bytes = NrbfSaveData::Encode(data, &error);
    return WriteRecord(kFavFile, bytes, error);
}

std::optional<FavSaveData> SaveSystem::LoadFavData() { return LoadRecord<FavSaveData>(kFavFile, true); }

bool SaveSystem::SaveLoginData(const LoginData& data) {
    std::string error;
    std::optional<std::string> sealed = Protector().Protect(data.password, &error);
    if (!sealed) {
        // Never fall back to the clear: the old file (if any) stays as it was.
        Debug::LogError("Cannot save " + PathOf(kLoginFile) + ": " + error);
        return false;
    }
    // Encodes a temporary record with the sealed password, leaving the caller's data plain and
    // unchanged.
    auto bytes = NrbfSaveData::Encode(LoginData{data.account, std::move(*sealed)}, &error);
    return WriteRecord(kLoginFile, bytes, error);
}

std::optional<LoginData> SaveSystem::LoadLoginData(bool* wasPlain) {
    // Cleared first, so the flag has a defined value on every return path.
    if (wasPlain) *wasPlain = false;
    std::optional<LoginData> login = LoadRecord<LoginData>(kLoginFile, false);
    if (!login) return std::nullopt;
    if (!PasswordProtector::IsProtected(login->password)) {
        if (wasPlain) *wasPlain = true;  // an older file: taken as it is
        return login;
    }
    std::string error;
    std::optional<std::string> plain = Protector().Unprotect(login->password, &error);
    if (!plain) {
        Debug::LogWarning("Saved login of " + login->account + " not used: " + error);
        return std::nullopt;
    }
    login->password = std::move(*plain);
    return login;
}

void SaveSystem::Logout() {
    std::string path = PathOf(kLoginFile);
    // A file that is already gone counts as success, so logging out twice logs no error.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        Debug::LogError("Cannot delete " + path + ": " + std::strerror(errno));
}

bool SaveSystem::SaveSettingData(const SettingSaveData& data) {
    std::string error;
    auto bytes = NrbfSaveData::Encode(data, &error);
    return WriteRecord(kSettingFile, bytes, error);
}

std::optional<SettingSaveData> SaveSystem::LoadSettingData() {
    std::optional<SettingSaveData> s = LoadRecord<SettingSaveData>(kSettingFile, true);
    if (s) Debug::Log(std::to_string(s->qrState));
    return s;
}

void SaveSystem::SetKeyStore(std::shared_ptr<KeyStore> keyStore) { CurrentKeyStore() = std::move(keyStore); }

}  // namespace ktv
