/*
 * Checks where a song's file belongs on the server and on disk, how sizes and the login header are
 * written, and how the download folder is measured and emptied. The path, size and header tests
 * run tables of input through static functions. The folder tests use real files below the
 * persistentDataPath of a TestRun. The downloader has no object of its own here and reports
 * through that run's log, so the run must exist before such a call.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "services/Services.h"
#include "online/ftp/ClearPanel.h"
#include "online/ftp/FTPDownloader.h"
#include "support/TestServices.h"

using namespace ktv;
using namespace ktv::test;
namespace fs = std::filesystem;

namespace {

// The folders come first because ofstream does not create them. The temporary stream closes at the
// end of its statement, so the size on disk is final when this returns.
void WriteBytes(const fs::path& p, size_t n) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << std::string(n, 'x');
}

SongData Song(const char* description, const char* videoFile) {
    SongData s;
    s.id = "808279";
    s.description = description;
    s.video_file = videoFile;
    return s;
}

}  // namespace

TEST(FTPDownloaderPaths, JoinFollowsThePlatformRules) {
    struct Row {
        const char* left;
        const char* right;
        const char* joined;
    };
    // A slash is added only where the left part lacks one, and an absolute right part replaces the
    // left part altogether.
    const std::vector<Row> rows = {
        {"ftp://h//video/", "video", "ftp://h//video/video"},
        {"ftp://h//video/video", "a.mp4", "ftp://h//video/video/a.mp4"},
        {"ftp://h//video/", "", "ftp://h//video/"},  // no sub-folder adds nothing
        {"", "a.mp4", "a.mp4"},
        {"/data", "/etc/passwd", "/etc/passwd"},  // why video_file must never be absolute
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.left) + " + " + r.right);
        EXPECT_EQ(FTPDownloader::Join(r.left, r.right), r.joined);
    }
}

// Any other description, such as "Video" with a capital, gives an empty sub-folder, which Join
// then leaves out of the path.
TEST(FTPDownloaderPaths, SubFolderIsExactAndCaseSensitive) {
    EXPECT_EQ(FTPDownloader::SubFolder(Song("video", "a.mp4")), "video");
    EXPECT_EQ(FTPDownloader::SubFolder(Song("game", "a.mp4")), "game");
    EXPECT_EQ(FTPDownloader::SubFolder(Song("Video", "a.mp4")), "");
    EXPECT_EQ(FTPDownloader::SubFolder(Song("", "a.mp4")), "");
}

TEST(FTPDownloaderPaths, VideoFileMustStayInsideTheDownloadFolder) {
    // Needed although the functions are static: a refusal is logged, and LocalPath builds on the
    // run's data path.
    TestRun run;
    struct Row {
        const char* videoFile;
        const char* accepted;  // null: refused
    };
    // Backslashes count as separators, so a climb out of the folder is refused in either spelling,
    // while the two dots inside a..b.mp4 are just part of a name.
    const std::vector<Row> rows = {
        {"808279.mp4", "808279.mp4"},
        {"2023/春/808279.mp4", "2023/春/808279.mp4"},
        {"2023\\808279.mp4", "2023/808279.mp4"},
        {"a..b.mp4", "a..b.mp4"},
        {"", nullptr},
        {"/etc/passwd", nullptr},
        {"\\\\server\\share.mp4", nullptr},
        {"C:/x.mp4", nullptr},
        {"../outside.mp4", nullptr},
        {"a/../../outside.mp4", nullptr},
        {"a\\..\\..\\outside.mp4", nullptr},
        {"folder/", nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.videoFile);
        // Cleared for each row so that the single error expected below can only come from this
        // refusal.
        run.s().log.Clear();
        auto file = FTPDownloader::SafeVideoFile(Song("video", r.videoFile));
        if (r.accepted) {
            ASSERT_TRUE(file.has_value());
            EXPECT_EQ(*file, r.accepted);
            // The song's sub-folder "video" does not appear in the local path: files land directly
            // under DownloadSong.
            EXPECT_EQ(*FTPDownloader::LocalPath(Song("video", r.videoFile)),
                      run.s().paths.persistentDataPath + "/DownloadSong/" + r.accepted);
        } else {
            EXPECT_FALSE(file.has_value());
            auto records = run.s().log.Records();
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].level, LogLevel::Error);
        }
    }
}

TEST(FTPDownloaderSize, MegabytesAreRoundedHalfAwayFromZero) {
    struct Row {
        int64_t bytes;
        const char* shown;
    };
    // The rows with 0.5 and 4096.5 MB tell this rounding from half-to-even, which would show 0 and
    // 4096. The last row is beyond 32 bits, so its first factor is widened before the
    // multiplication.
    const std::vector<Row> rows = {
        {0, "0"},
        {400 * 1024, "0"},
        {524287, "0"},
        {524288, "1"},  // exactly half
        {1048576, "1"},
        {1572864, "2"},  // 1.5 MB: half goes up
        {1572863, "1"},
        {int64_t(1048576) * 4096 + 524288, "4097"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.bytes);
        EXPECT_EQ(FTPDownloader::MegabytesToShow(r.bytes), r.shown);
    }
}

TEST(FTPDownloaderSize, AuthenticateEncodesLatin1Bytes) {
    // Expected values from coreutils base64 over the same bytes.
    EXPECT_EQ(FTPDownloader::Authenticate("brellinco", "a1f05c9d2e60"), "Basic YnJlbGxpbmNvOmExZjA1YzlkMmU2MA==");
    // é and ä must go in as the single bytes E9 and E4; their two-byte UTF-8 forms would give a
    // longer, different text.
    EXPECT_EQ(FTPDownloader::Authenticate("café", "päss"), "Basic Y2Fm6Tpw5HNz");
}

// gtest builds a new fixture for every test, so each one has its own TestRun. DownloadSong does
// not exist until a test writes into it, which the missing-folder tests rely on.
class DownloadFolder : public ::testing::Test {
protected:
    fs::path Folder() { return fs::path(run.s().paths.persistentDataPath) / "DownloadSong"; }
    TestRun run;
};

// 1000000 + 572864 bytes are exactly 1.5 MB, shown as 2. Counting the file in sub as well would
// show 6.
TEST_F(DownloadFolder, SizeCountsOnlyFilesDirectlyInside) {
    WriteBytes(Folder() / "a.mp4", 1000000);
    WriteBytes(Folder() / "b.mp4", 572864);
    WriteBytes(Folder() / "sub" / "c.mp4", 5000000);
    EXPECT_EQ(FTPDownloader::GetFolderSize(), 1572864);
    EXPECT_EQ(FTPDownloader::GetFolderSizeToShow(), "2");
}

TEST_F(DownloadFolder, MissingFolderIsZeroWithAWarning) {
    EXPECT_EQ(FTPDownloader::GetFolderSize(), 0);
    EXPECT_EQ(FTPDownloader::GetFolderSizeToShow(), "0");
    auto records = run.s().log.Records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().level, LogLevel::Warning);
}

TEST_F(DownloadFolder, EmptyingRemovesFilesAndSubFoldersButKeepsTheFolder) {
    WriteBytes(Folder() / "a.mp4", 10);
    WriteBytes(Folder() / "sub" / "deep" / "c.mp4", 10);
    fs::path outside = fs::path(run.s().paths.persistentDataPath) / "keep.txt";
    WriteBytes(outside, 3);
    // The link points at the folder's own parent, so a deletion that followed it would reach
    // keep.txt and the download folder itself.
    fs::create_directory_symlink(fs::path(run.s().paths.persistentDataPath), Folder() / "link");
    int called = 0;
    FTPDownloader::DeleteDownloadFile([&] { ++called; });
    EXPECT_EQ(called, 1);
    EXPECT_TRUE(fs::is_directory(Folder()));
    EXPECT_TRUE(fs::is_empty(Folder()));
    EXPECT_TRUE(fs::exists(outside)) << "a link inside must not take its target with it";
    EXPECT_TRUE(run.s().log.Contains("Delete success."));
}

// The callback stands for a finished clearing, so with nothing to clear there is a warning instead
// and no call.
TEST_F(DownloadFolder, EmptyingAMissingFolderDoesNotCallBack) {
    int called = 0;
    FTPDownloader::DeleteDownloadFile([&] { ++called; });
    EXPECT_EQ(called, 0);
    EXPECT_FALSE(run.s().log.Contains("Delete success."));
    EXPECT_EQ(run.s().log.Records().back().level, LogLevel::Warning);
}

TEST_F(DownloadFolder, ClearPanelShowsTheSizeAndClears) {
    WriteBytes(Folder() / "a.mp4", 1572864);
    ClearPanel panel(run.s().focus);
    panel.Start();
    panel.OnEnable();
    EXPECT_EQ(panel.sizeShowText, "您的緩存共：<#ffa433>2</color> MB");
    // The deletion is done when Invoke returns, so the file and the refreshed text can be checked
    // at once.
    panel.cleanBtnOnClick.Invoke();
    EXPECT_FALSE(fs::exists(Folder() / "a.mp4"));
    EXPECT_EQ(panel.sizeShowText, "您的緩存共：<#ffa433>0</color> MB");
    // Counted after the click, so only the toast of the direct OnFileDeleted call below makes the
    // difference of one.
    uint64_t toasts = run.s().toast.ShownCount();
    panel.OnFileDeleted();
    EXPECT_EQ(run.s().toast.ShownCount(), toasts + 1);
    EXPECT_EQ(run.s().toast.Text(), "緩存清除完成!");
}
