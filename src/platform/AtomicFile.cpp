#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace ktv {

namespace {

std::function<int(AtomicFile::Stage)>& Fault() {
    static std::function<int(AtomicFile::Stage)> fault;
    return fault;
}

int Injected(AtomicFile::Stage stage) { return Fault() ? Fault()(stage) : 0; }

bool Fail(std::string* error, const std::string& step, const std::string& path, int err) {
    if (error) *error = step + " " + path + ": " + std::strerror(err);
    return false;
}

std::string Folder(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void SyncFolder(const std::string& path) {
    int fd = ::open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;  // the rename stands; only its durability across a power cut is less sure
    ::fsync(fd);
    ::close(fd);
}

int WriteAll(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += size_t(n);
    }
    return 0;
}

// Writes and flushes bytes to a new temporary; returns an errno (0 on success) and the step.
int WriteTemp(const std::string& tmp, int flags, std::span<const uint8_t> bytes, mode_t mode, const char** step) {
    *step = "cannot create";
    if (int e = Injected(AtomicFile::Stage::Open)) return e;
    int fd = ::open(tmp.c_str(), flags | O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return errno;
    int err = 0;
    if (::fchmod(fd, mode) != 0) err = errno;  // a stale temporary may carry other permissions
    *step = "cannot write";
    // The fault hook sits halfway, where a full disk would leave a partial temporary.
    size_t half = bytes.size() / 2;
    if (!err) err = WriteAll(fd, bytes.subspan(0, half));
    if (!err) err = Injected(AtomicFile::Stage::Write);
    if (!err) err = WriteAll(fd, bytes.subspan(half));
    if (!err) {
        *step = "cannot flush";
        err = Injected(AtomicFile::Stage::Sync);
        if (!err && ::fsync(fd) != 0) err = errno;
    }
    if (::close(fd) != 0 && !err) err = errno;
    return err;
}

}  // namespace

void AtomicFile::SetFaultForTest(std::function<int(Stage)> fault) { Fault() = std::move(fault); }

bool AtomicFile::Replace(const std::string& path, std::span<const uint8_t> bytes, mode_t mode, std::string* error) {
    // A fixed name: a temporary left by a crash is simply overwritten by the next save.
    std::string tmp = path + ".tmp";
    const char* step = "";
    if (int err = WriteTemp(tmp, O_TRUNC, bytes, mode, &step)) {
        ::unlink(tmp.c_str());
        return Fail(error, step, tmp, err);
    }
    int err = Injected(Stage::Rename);
    if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(tmp.c_str());
        return Fail(error, "cannot rename over", path, err);
    }
    SyncFolder(path);
    return true;
}

bool AtomicFile::CreateNew(const std::string& path, std::span<const uint8_t> bytes, mode_t mode, bool* existed,
                           std::string* error) {
    if (existed) *existed = false;
    std::random_device rd;
    std::string tmp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(rd());
    const char* step = "";
    if (int err = WriteTemp(tmp, O_EXCL, bytes, mode, &step)) {
        ::unlink(tmp.c_str());
        return Fail(error, step, tmp, err);
    }
    // link() never replaces: the first of two racing writers wins, the other reads its file.
    int err = Injected(Stage::Rename);
    if (!err && ::link(tmp.c_str(), path.c_str()) != 0) err = errno;
    ::unlink(tmp.c_str());
    if (err == EEXIST) {
        if (existed) *existed = true;
        return false;
    }
    if (err) return Fail(error, "cannot link", path, err);
    SyncFolder(path);
    return true;
}

}  // namespace ktv
