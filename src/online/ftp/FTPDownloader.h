#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/Task.h"
#include "catalogue/SongData.h"

namespace ktv {

struct Settings;

// The song content server: its base addresses and account (from the deployment settings),
// song file downloads into the download folder, and that folder's size and clearing.
// Static members only. One download at a time: downloadProgress is shared by all of them.
class FTPDownloader {
public:
    using OnFileDownloading = std::function<void(float progress)>;
    using OnFileDownloaded = std::function<void(const std::string& videoUrl)>;
    using OnFileDeleted = std::function<void()>;

    static constexpr const char* kDownloadFolderName = "DownloadSong";

    // "ftp://" + FTP host + "//video/": the doubled slash makes the path absolute on the server.
    static std::string FTPCONSTR(const Settings& settings);
    static std::string FTPCONSTR();
    static std::string CDNDIRECTPATH(const Settings& settings);
    static std::string CDNDIRECTPATH();
    static std::string FTPUSERNAME();
    static std::string FTPPASSWORD();

    static std::atomic<float> downloadProgress;

    // The platform's path join: "/" between the parts unless the left one ends with one, an empty
    // part adds nothing, a part that begins with "/" replaces what came before.
    static std::string Join(std::string_view left, std::string_view right);
    // "video" and "game" name their sub-folder on the server; every other description none.
    static std::string SubFolder(const SongData& songData);
    // The run's download folder (the persistent data folder's "DownloadSong").
    static std::string DownloadFolder();
    // video_file with "\" as "/", or none (and an error log line) when it is empty, absolute or
    // climbs out with "..", so that every local path stays inside the download folder.
    static std::optional<std::string> SafeVideoFile(const SongData& songData);
    static std::optional<std::string> LocalPath(const SongData& songData);

    // Per-frame tasks for the caller to start.
    static Task DownloadFTPByWebRequest(SongData songData, OnFileDownloaded callback, OnFileDownloading showProgress);
    static Task DownloadFTPInThreadPool(SongData songData, OnFileDownloaded callback, OnFileDownloading showProgress);
    // Blocking; filePath must end with a separator. True when the file is there.
    static bool Download(const std::string& ftpfilepath, const std::string& filePath, const std::string& fileName);

    // Size in bytes by "SIZE"; 0 (and an error log line) on failure. Blocking.
    static int64_t GetFileSize(const std::string& url);
    // Bytes of the files directly inside the download folder; 0 (and a warning) on failure.
    static int64_t GetFolderSize();
    static std::string GetFolderSizeToShow();
    // Whole megabytes of an exact byte count, halves away from zero.
    static std::string MegabytesToShow(int64_t bytes);
    // Empties the download folder (files, then sub-folders); the callback only when all went.
    static void DeleteDownloadFile(OnFileDeleted callBack);
    // "Basic " + Base64 of the ISO-8859-1 bytes of user:password.
    static std::string Authenticate(const std::string& username, const std::string& password);

private:
    static std::string RemoteAddress(const std::string& base, const SongData& songData, const std::string& videoFile);
};

}  // namespace ktv
