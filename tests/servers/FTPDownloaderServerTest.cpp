#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/Log.h"
#include "online/ftp/FTPDownloader.h"
#include "servers/FramePump.h"
#include "servers/OnlineRun.h"
#include "servers/VsftpdProcess.h"
#include "support/TestFiles.h"

using namespace ktv;
using namespace ktv::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPassword = "a1f05c9d2e60";

SongData Song(const char* description, const char* videoFile) {
    SongData s;
    s.id = "808279";
    s.description = description;
    s.video_file = videoFile;
    return s;
}

// What one download task reported.
struct Outcome {
    std::optional<std::string> path;
    int callbacks = 0;
    std::vector<float> progress;
};

class FTPDownload : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string why = VsftpdProcess::Unavailable(); !why.empty()) GTEST_SKIP() << why;
        root = fs::path(dir.str()) / "root";
        song = RandomBytes(300000, 808279);
        WriteFile(root / "video" / "video" / "808279.mp4", song);
        WriteFile(root / "video" / "game" / "g1.mp4", RandomBytes(4000, 7));
        WriteFile(root / "video" / "plain.mp4", RandomBytes(3000, 8));
        WriteFile(root / "video" / "2023" / "春" / "808280.mp4", RandomBytes(5000, 9));
        server = std::make_unique<VsftpdProcess>(root, fs::path(dir.str()) / "work");
        ASSERT_TRUE(server->ok) << server->error;
        Start("127.0.0.1:" + std::to_string(server->port));
    }

    void Start(const std::string& ftpHost) {
        Settings settings;
        settings.ftpHost = ftpHost;
        settings.ftpUser = "anonymous";  // vsftpd's anonymous login takes any password
        settings.ftpPassword = kPassword;
        run.reset();
        run = std::make_unique<OnlineRun>(settings);
    }

    Services& s() { return run->s(); }
    fs::path Local(const std::string& relative) {
        return fs::path(s().paths.persistentDataPath) / "DownloadSong" / relative;
    }

    // Runs a download task to its end.
    Outcome RunTask(Task (*download)(SongData, FTPDownloader::OnFileDownloaded, FTPDownloader::OnFileDownloading),
                    const SongData& data, int* callbackFrame = nullptr) {
        Outcome out;
        uint64_t startFrame = s().frame.FrameCount();
        TaskHandle task = s().frame.Start(
            download(
                data,
                [&](const std::string& path) {
                    out.path = path;
                    ++out.callbacks;
                    if (callbackFrame) *callbackFrame = static_cast<int>(s().frame.FrameCount() - startFrame);
                },
                [&](float p) { out.progress.push_back(p); }),
            "download");
        EXPECT_GE(PumpUntil(s(), [&] { return !task.Running(); }), 0);
        return out;
    }

    void ExpectNoAccountInLog() {
        for (const auto& r : s().log.Records()) EXPECT_EQ(r.text.find(kPassword), std::string::npos) << r.text;
    }

    TempDir dir;
    fs::path root;
    std::string song;
    std::unique_ptr<VsftpdProcess> server;
    std::unique_ptr<OnlineRun> run;
};

using Downloader = Task (*)(SongData, FTPDownloader::OnFileDownloaded, FTPDownloader::OnFileDownloading);

struct Variant {
    const char* name;
    Downloader download;
};

class FTPDownloadVariants : public FTPDownload, public ::testing::WithParamInterface<Variant> {};

}  // namespace

TEST_P(FTPDownloadVariants, FetchesTheSongWithProgress) {
    Outcome out = RunTask(GetParam().download, Song("video", "808279.mp4"));
    ASSERT_EQ(out.callbacks, 1);
    EXPECT_EQ(*out.path, Local("808279.mp4").string());
    EXPECT_EQ(ReadFile(*out.path), song);
    ASSERT_FALSE(out.progress.empty());
    for (size_t i = 1; i < out.progress.size(); ++i) EXPECT_GE(out.progress[i], out.progress[i - 1]);
    EXPECT_GE(out.progress.front(), 0.0f);
    EXPECT_LE(out.progress.back(), 1.0f);
    EXPECT_TRUE(std::all_of(out.progress.begin(), out.progress.end(), [](float p) { return p >= 0 && p <= 1; }));
    // The pool's shared value ends at the whole file.
    if (GetParam().download == &FTPDownloader::DownloadFTPInThreadPool) {
        EXPECT_FLOAT_EQ(FTPDownloader::downloadProgress.load(), 1.0f);
    }
    ExpectNoAccountInLog();
}

TEST_P(FTPDownloadVariants, SubFolderComesFromTheDescriptionAndFoldersOfTheFileAreMade) {
    struct Row {
        const char* description;
        const char* file;
        fs::path remote;
    };
    const std::vector<Row> rows = {
        {"game", "g1.mp4", root / "video" / "game" / "g1.mp4"},
        {"karaoke", "plain.mp4", root / "video" / "plain.mp4"},
        {"", "2023/春/808280.mp4", root / "video" / "2023" / "春" / "808280.mp4"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        Outcome out = RunTask(GetParam().download, Song(r.description, r.file));
        ASSERT_EQ(out.callbacks, 1);
        EXPECT_EQ(*out.path, Local(r.file).string());
        EXPECT_EQ(ReadFile(Local(r.file)), ReadFile(r.remote));
    }
    // Files in sub-folders are not counted, but emptying the folder removes them.
    EXPECT_EQ(FTPDownloader::GetFolderSize(), static_cast<int64_t>(fs::file_size(Local("g1.mp4")) + fs::file_size(Local("plain.mp4"))));
    bool deleted = false;
    FTPDownloader::DeleteDownloadFile([&] { deleted = true; });
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(fs::exists(Local("2023")));
}

TEST_P(FTPDownloadVariants, ExistingFileIsNotFetchedAgain) {
    WriteFile(Local("808279.mp4"), "partial");
    int frame = -1;
    Outcome out = RunTask(GetParam().download, Song("video", "808279.mp4"), &frame);
    ASSERT_EQ(out.callbacks, 1);
    EXPECT_EQ(ReadFile(*out.path), "partial");
    if (GetParam().download == &FTPDownloader::DownloadFTPByWebRequest) {
        EXPECT_EQ(frame, 0) << "calls back in the frame it starts";
    }
}

TEST_P(FTPDownloadVariants, RefusesAFileThatClimbsOut) {
    Outcome out = RunTask(GetParam().download, Song("video", "../../escape.mp4"));
    EXPECT_EQ(out.callbacks, 0);
    EXPECT_FALSE(fs::exists(fs::path(s().paths.persistentDataPath).parent_path() / "escape.mp4"));
    EXPECT_FALSE(fs::exists(fs::path(s().paths.persistentDataPath) / "escape.mp4"));
}

INSTANTIATE_TEST_SUITE_P(Both, FTPDownloadVariants,
                         ::testing::Values(Variant{"pool", &FTPDownloader::DownloadFTPInThreadPool},
                                           Variant{"webrequest", &FTPDownloader::DownloadFTPByWebRequest}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FTPDownload, UnreachableServerCallsBackWithThePathOnThePool) {
    Start("127.0.0.1:" + std::to_string(ClosedLoopbackPort()));
    Outcome out = RunTask(&FTPDownloader::DownloadFTPInThreadPool, Song("video", "808279.mp4"));
    ASSERT_EQ(out.callbacks, 1);
    EXPECT_EQ(*out.path, Local("808279.mp4").string());
    EXPECT_FALSE(fs::exists(*out.path));
    bool logged = false;
    for (const auto& r : s().log.Records())
        if (r.level == LogLevel::Error && r.text.rfind("因", 0) == 0 && r.text.find(",无法下载") != std::string::npos)
            logged = true;
    EXPECT_TRUE(logged);
    ExpectNoAccountInLog();
}

TEST_F(FTPDownload, UnreachableServerEndsTheWebRequestDownloadWithoutCallback) {
    Start("127.0.0.1:" + std::to_string(ClosedLoopbackPort()));
    Outcome out = RunTask(&FTPDownloader::DownloadFTPByWebRequest, Song("video", "808279.mp4"));
    EXPECT_EQ(out.callbacks, 0);
    bool logged = false;
    for (const auto& r : s().log.Records())
        if (r.text.rfind("Error while Receiving: ", 0) == 0) logged = true;
    EXPECT_TRUE(logged);
    ExpectNoAccountInLog();
}

TEST_F(FTPDownload, MissingFileOnTheServerStillCallsBackOnThePool) {
    Outcome out = RunTask(&FTPDownloader::DownloadFTPInThreadPool, Song("video", "nope.mp4"));
    ASSERT_EQ(out.callbacks, 1);
    EXPECT_FALSE(fs::exists(*out.path)) << "no half-written file is left";
    ExpectNoAccountInLog();
}

TEST_F(FTPDownload, BlockingDownloadStoresPercentages) {
    std::string folder = (fs::path(s().paths.persistentDataPath) / "blocking").string() + "/";
    FTPDownloader::downloadProgress = 0;
    EXPECT_TRUE(FTPDownloader::Download("video\\808279.mp4", folder, "some/dir/808279.mp4"));
    EXPECT_EQ(ReadFile(folder + "808279.mp4"), song);
    EXPECT_FLOAT_EQ(FTPDownloader::downloadProgress.load(), 100.0f);
    // There already: true without a transfer.
    WriteFile(folder + "other.mp4", "x");
    EXPECT_TRUE(FTPDownloader::Download("video/missing.mp4", folder, "other.mp4"));
    EXPECT_FALSE(FTPDownloader::Download("video/missing.mp4", folder, "missing.mp4"));
    EXPECT_EQ(FTPDownloader::GetFileSize(FTPDownloader::FTPCONSTR() + "video/808279.mp4"), static_cast<int64_t>(song.size()));
    EXPECT_EQ(FTPDownloader::GetFileSize(FTPDownloader::FTPCONSTR() + "video/missing.mp4"), 0);
    ExpectNoAccountInLog();
}
