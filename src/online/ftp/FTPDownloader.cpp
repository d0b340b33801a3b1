/*
 * Fetches song files from the FTP server into the download folder, measures and empties that
 * folder, and builds the addresses and paths involved. A song's file name first passes
 * SafeVideoFile and then becomes a remote address and a local path through Join. There are three
 * download routes: a web request polled each frame, a pool job watched by a coroutine, and a
 * blocking call that takes plain paths instead of a song. Each creates the folder if needed and
 * leaves an existing file alone. The last two report through the static downloadProgress.
 */
#include "online/ftp/FTPDownloader.h"

#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "app/Log.h"
#include "app/RunContext.h"
#include "online/web/AccountCredentials.h"
#include "online/ftp/FTPClient.h"
#include "online/ftp/FTPThreadPool.h"
#include "online/web/WebRequestTransfer.h"

namespace ktv {

namespace fs = std::filesystem;

// One value for the whole program, so simultaneous downloads overwrite each other's progress. It
// runs up to 1 for the pool route and up to 100 for Download.
std::atomic<float> FTPDownloader::downloadProgress{0.0f};

namespace {

std::string FailureLine(const std::string& message) { return "因" + message + ",无法下载"; }

// The size query with an account in hand, so pool threads never read the run's settings.
int64_t SizeOf(const std::string& url, const AccountCredentials& account) {
    // A failure is logged and becomes 0, which ProgressCounter takes as an unknown size.
    FTPResult result = FTPClient::Size(url, account);
    if (!result.ok) {
        Debug::LogError(result.error);
        return 0;
    }
    return result.bytes;
}

std::string ShortNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The progress ratio of one transfer against the size the server announced; a size of 0 makes
// the ratio infinite, so nothing is stored for that download.
struct ProgressCounter {
    int64_t total = 0;
    float scale = 1.0f;
    bool logPercent = false;
    // A plain integer is enough, since each counter serves one transfer and is advanced on the
    // thread that runs it.
    int64_t written = 0;
    void Add(size_t bytes) {
        written += static_cast<int64_t>(bytes);
        if (total <= 0) return;
        // At scale 100, 512 of 2048 bytes give 25. A ratio above the scale means more data than
        // announced and is not stored.
        double ratio = static_cast<double>(written) / static_cast<double>(total) * scale;
        if (ratio <= scale) {
            if (logPercent) Debug::Log(ShortNumber(ratio));
            FTPDownloader::downloadProgress.store(static_cast<float>(ratio));
        }
    }
};

// The folder a local file goes into, created with its parents. False (with the reason) when
// it cannot be made.
bool EnsureFolder(const fs::path& folder, std::string& error) {
    std::error_code ec;
    // An empty path means there is no folder to make. An error from is_directory is passed over
    // here, because the creation below then reports its own.
    if (folder.empty() || fs::is_directory(folder, ec)) return true;
    fs::create_directories(folder, ec);
    if (ec) {
        error = "Cannot create " + folder.string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace

std::string FTPDownloader::FTPCONSTR(const Settings& settings) { return "ftp://" + settings.ftpHost + "//video/"; }
std::string FTPDownloader::FTPCONSTR() { return FTPCONSTR(RunContext::Current().settings); }
std::string FTPDownloader::CDNDIRECTPATH(const Settings& settings) { return "http://" + settings.cdnHost + "/"; }
std::string FTPDownloader::CDNDIRECTPATH() { return CDNDIRECTPATH(RunContext::Current().settings); }
std::string FTPDownloader::FTPUSERNAME() { return RunContext::Current().settings.ftpUser; }
std::string FTPDownloader::FTPPASSWORD() { return RunContext::Current().settings.ftpPassword; }

// Puts exactly one slash between the parts when left lacks one: "a" and "b" give "a/b", as do "a/"
// and "b". A right side that starts with a slash replaces left entirely, which is why
// SafeVideoFile refuses such names.
std::string FTPDownloader::Join(std::string_view left, std::string_view right) {
    if (right.empty()) return std::string(left);
    if (left.empty() || right.front() == '/') return std::string(right);
    std::string out(left);
    if (out.back() != '/') out.push_back('/');
    out.append(right);
    return out;
}

// Other descriptions give an empty text, for which Join returns the base unchanged. Only the
// remote address uses this folder; the local path leaves it out.
std::string FTPDownloader::SubFolder(const SongData& songData) {
    if (songData.description == "video") return "video";
    if (songData.description == "game") return "game";
    return {};
}

std::string FTPDownloader::DownloadFolder() {
    return Join(RunContext::Current().paths.persistentDataPath, kDownloadFolderName);
}

// Returns video_file with forward slashes, or nothing after logging the reason. Callers must use
// the returned text and not the raw field, since only the former has been checked.
std::optional<std::string> FTPDownloader::SafeVideoFile(const SongData& songData) {
    std::string file = songData.video_file.str();
    for (char& c : file)
        if (c == '\\') c = '/';
    // Refuses absolute paths, drive prefixes such as "C:", and an embedded null character, at
    // which C file functions would cut the name short.
    bool refused = file.empty() || file.front() == '/' || file.find('\0') != std::string::npos ||
                   (file.size() >= 2 && file[1] == ':');
    size_t start = 0;
    // Compares whole path parts, so "a/../b" is refused while "a..b/c" passes. On the last part
    // slash is npos, and substr then takes the rest.
    while (!refused && start <= file.size()) {
        size_t slash = file.find('/', start);
        std::string_view part = std::string_view(file).substr(start, slash == std::string::npos ? slash : slash - start);
        if (part == "..") refused = true;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // An empty name is already refused at this point, so back() is not called on it.
    if (!refused && file.back() == '/') refused = true;  // a folder, not a file
    if (refused) {
        Debug::LogError("Song " + songData.id.str() + ": video_file \"" + songData.video_file.str() +
                        "\" is not a relative file path inside the download folder; not downloaded");
        return std::nullopt;
    }
    return file;
}

std::optional<std::string> FTPDownloader::LocalPath(const SongData& songData) {
    std::optional<std::string> file = SafeVideoFile(songData);
    if (!file) return std::nullopt;
    return Join(DownloadFolder(), *file);
}

std::string FTPDownloader::RemoteAddress(const std::string& base, const SongData& songData,
                                         const std::string& videoFile) {
    return Join(Join(base, SubFolder(songData)), videoFile);
}

// The song and both callbacks are taken by value because the coroutine goes on after its caller
// has returned. A refused name, a folder that cannot be made or a connection error ends it without
// calling callback.
Task FTPDownloader::DownloadFTPByWebRequest(SongData songData, OnFileDownloaded callback,
                                            OnFileDownloading showProgress) {
    std::optional<std::string> file = SafeVideoFile(songData);
    if (!file) co_return;
    // The account-bearing address is never formed as text: the request gets the plain address
    // and the account as credentials, so no log line or error text can carry it.
    const Settings& settings = RunContext::Current().settings;
    std::string remote = RemoteAddress(FTPCONSTR(settings), songData, *file);
    std::string local = Join(DownloadFolder(), *file);
    std::string folderError;
    if (!EnsureFolder(fs::path(local).parent_path(), folderError)) {
        Debug::Log("Error while Receiving: " + folderError);
        co_return;
    }
    std::error_code ec;
    // A file already there counts as downloaded: callback gets its path at once and no request is
    // sent.
    if (fs::exists(local, ec)) {
        if (callback) callback(local);
        co_return;
    }
    WebRequestTransfer request = WebRequestTransfer::Get(remote);
    request.SetCredentials(settings.ftpUser, settings.ftpPassword);
    request.SetDownloadFile(local);
    request.Send();
    // Looks at the request once per frame, so the frame loop keeps running during the transfer.
    while (!request.IsDone()) {
        if (showProgress) showProgress(request.DownloadProgress());
        co_await NextFrame{};
    }
    if (request.GetResult() == WebResult::ConnectionError) {
        Debug::Log("Error while Receiving: " + request.Error());
        co_return;
    }
    if (callback) callback(local);
    Debug::Log(local);
}

// Hands the transfer to a pool thread and polls a shared flag once per frame, so callback and
// showProgress run in the coroutine and not on the pool thread.
Task FTPDownloader::DownloadFTPInThreadPool(SongData songData, OnFileDownloaded callback,
                                            OnFileDownloading showProgress) {
    // Clears what an earlier download left, so the first showProgress does not repeat its last
    // value.
    downloadProgress.store(0.0f);
    std::optional<std::string> file = SafeVideoFile(songData);
    if (!file) co_return;
    // Shared ownership keeps the flag alive for the job even if the coroutine is destroyed first.
    auto done = std::make_shared<std::atomic<bool>>(false);
    const Settings& settings = RunContext::Current().settings;
    std::string remote = RemoteAddress(FTPCONSTR(settings), songData, *file);
    // Backslashes are already slashes: this is the path written and handed to the callback.
    std::string local = Join(DownloadFolder(), *file);
    // The account is read before queueing and copied into the job, along with both paths.
    AccountCredentials account = AccountCredentials::FTPFromSettings(settings);
    FTPThreadPool::Current()->Queue([done, remote, local, account](const std::atomic<bool>&) {
        std::string error;
        if (!EnsureFolder(fs::path(local).parent_path(), error)) {
            Debug::LogError(FailureLine(error));
            // Each return from the job sets done first; without that the loop below would wait
            // forever.
            done->store(true);
            return;
        }
        std::error_code ec;
        if (fs::exists(local, ec)) {
            done->store(true);
            return;
        }
        // std::function may copy the lambda, so the byte count sits behind a shared pointer and
        // all copies add to one total.
        auto counter = std::make_shared<ProgressCounter>();
        // The size comes from a separate query before the download; if that fails, the file is
        // still fetched, only without progress.
        counter->total = SizeOf(remote, account);
        FTPRetrieveOptions options;
        options.onChunk = [counter](size_t bytes) { counter->Add(bytes); };
        FTPResult result = FTPClient::Retrieve(remote, account, local, options);
        if (!result.ok) Debug::LogError(FailureLine(result.error));
        done->store(true);
    });
    while (true) {
        if (done->load()) {
            if (callback) callback(local);
            co_return;
        }
        if (showProgress) showProgress(downloadProgress.load());
        co_await NextFrame{};
    }
}

// Blocks until the transfer ends. filePath is put directly before the name, so it has to end with
// a slash: "/d/" and "x/b.mp4" give "/d/b.mp4".
bool FTPDownloader::Download(const std::string& ftpfilepath, const std::string& filePath, const std::string& fileName) {
    // Only the part after the last slash or backslash is kept, so fileName cannot lead out of
    // filePath; "." and ".." name folders and are refused.
    size_t cut = fileName.find_last_of("/\\");
    std::string name = cut == std::string::npos ? fileName : fileName.substr(cut + 1);
    if (name.empty() || name == "." || name == "..") {
        Debug::LogError("Download: \"" + fileName + "\" names no file");
        return false;
    }
    std::string local = filePath + name;
    std::string error;
    if (!EnsureFolder(fs::path(filePath), error)) {
        Debug::LogError(FailureLine(error));
        return false;
    }
    std::error_code ec;
    if (fs::exists(local, ec)) return true;
    std::string relative = ftpfilepath;
    for (char& c : relative)
        if (c == '\\') c = '/';
    std::string remote = FTPCONSTR() + relative;
    const Settings& settings = RunContext::Current().settings;
    auto counter = std::make_shared<ProgressCounter>();
    counter->total = GetFileSize(remote);
    counter->scale = 100.0f;
    counter->logPercent = true;
    FTPRetrieveOptions options;
    options.onChunk = [counter](size_t bytes) { counter->Add(bytes); };
    FTPResult result = FTPClient::Retrieve(remote, AccountCredentials::FTPFromSettings(settings), local, options);
    if (!result.ok) {
        Debug::LogError(FailureLine(result.error));
        return false;
    }
    return true;
}

// Reads the run's settings, so pool jobs call SizeOf with a copied account instead.
int64_t FTPDownloader::GetFileSize(const std::string& url) {
    return SizeOf(url, AccountCredentials::FTPFromSettings(RunContext::Current().settings));
}

// Adds up the regular files directly in the folder, without those in subfolders. A missing folder
// makes the iterator throw, which gives 0 and a warning.
int64_t FTPDownloader::GetFolderSize() {
    try {
        int64_t total = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(DownloadFolder())) {
            if (entry.is_regular_file()) total += static_cast<int64_t>(entry.file_size());
        }
        return total;
    } catch (const std::exception& e) {
        Debug::LogWarning(e.what());
        return 0;
    }
}

std::string FTPDownloader::MegabytesToShow(int64_t bytes) {
    constexpr int64_t kMegabyte = 1048576;
    bool negative = bytes < 0;
    // Negating in unsigned arithmetic also works for the smallest int64_t, whose positive value
    // would not fit the signed type.
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(bytes) : static_cast<uint64_t>(bytes);
    // Integer arithmetic is the exact decimal: round(b / M) = (2b + M) / 2M, halves away from zero.
    uint64_t whole = magnitude / kMegabyte;
    uint64_t rest = magnitude % kMegabyte;
    // For 1572864 bytes whole is 1 and rest is 524288; twice the rest equals a megabyte, so the
    // result is "2". With 524287 bytes it stays "0".
    if (rest * 2 >= static_cast<uint64_t>(kMegabyte)) ++whole;
    // A small negative size that rounds to zero prints "0" and not "-0".
    if (negative && whole != 0) return "-" + std::to_string(whole);
    return std::to_string(whole);
}

std::string FTPDownloader::GetFolderSizeToShow() { return MegabytesToShow(GetFolderSize()); }

// Empties the folder but keeps the folder itself. The first failure ends the work with a warning
// and without callBack; what was removed before it stays removed.
void FTPDownloader::DeleteDownloadFile(OnFileDeleted callBack) {
    try {
        fs::path folder = DownloadFolder();
        // The entries are collected before anything is removed, so the deletions do not disturb
        // the directory iteration.
        std::vector<fs::path> files, folders;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            // A link to a folder is removed as a link: its target is outside the download folder.
            if (entry.is_directory() && !entry.is_symlink()) folders.push_back(entry.path());
            else files.push_back(entry.path());
        }
        for (const fs::path& f : files) fs::remove(f);
        for (const fs::path& d : folders) fs::remove_all(d);
    } catch (const std::exception& e) {
        Debug::LogWarning(e.what());
        return;
    }
    if (callBack) callBack();
    Debug::Log("Delete success.");
}

// Builds the value of an HTTP Basic authorization header: "a" and "b" become "a:b" and then "Basic
// YTpi".
std::string FTPDownloader::Authenticate(const std::string& username, const std::string& password) {
    // UTF-8 to ISO-8859-1; characters beyond it become "?", as the platform's encoder does.
    std::string text = username + ":" + password;
    std::string latin1;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t cp = 0;
        size_t len = 1;
        if (c < 0x80) cp = c;
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
        else { cp = 0xFFFD; }
        if (len > 1) {
            // A sequence cut off by the end of the text becomes a single "?", and len is shortened
            // so that the loop ends exactly there.
            if (i + len > text.size()) {
                cp = 0xFFFD;
                len = text.size() - i;
            } else {
                // Each following byte adds six bits: C3 A9 starts with 3, and 3 * 64 + 41 = 233,
                // which fits one Latin-1 byte. The euro sign, U+20AC, does not fit and becomes
                // "?".
                for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            }
        }
        latin1.push_back(cp <= 0xFF ? static_cast<char>(cp) : '?');
        i += len;
    }
    // Base64 turns every started group of three bytes into four characters, and EVP_EncodeBlock
    // adds a null: 10 bytes need 16 + 1. The returned n leaves that null out.
    std::vector<unsigned char> out(4 * ((latin1.size() + 2) / 3) + 1);
    int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(latin1.data()),
                            static_cast<int>(latin1.size()));
    return "Basic " + std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
}

}  // namespace ktv
