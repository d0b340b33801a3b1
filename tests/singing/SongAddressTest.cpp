/*
 * Feeds SongAddress with settings and song fields and compares the whole resulting string, so a
 * change to any separator shows up. The table-driven part covers how base, description and file
 * name are joined. The two plain tests after it cover where the base comes from and which kind of
 * address a report carries.
 */
#include <gtest/gtest.h>

#include "app/Settings.h"
#include "catalogue/SongData.h"
#include "singing/SongAddress.h"

using namespace ktv;

namespace {

struct AddressRow {
    const char* name;
    const char* base;
    const char* description;
    const char* file;
    const char* expected;
};

class ContentAddress : public ::testing::TestWithParam<AddressRow> {};

// The row's C strings go into a fresh SongData, so fields the row doesn't set keep their defaults.
TEST_P(ContentAddress, JoinsBaseVideoDescriptionAndFile) {
    const AddressRow& r = GetParam();
    SongData song;
    song.description = r.description;
    song.video_file = r.file;
    EXPECT_EQ(SongAddress::ContentAddress(r.base, song), r.expected);
}

// The rows pin details a tidier join would break. The description follows "video" directly, so
// "2021" gives "video2021" while "/pop/2021" gives "video/pop/2021". A closing slash gets no
// second one, but a closing backslash does: "\pop\" ends up as "/pop//".
INSTANTIATE_TEST_SUITE_P(
    Rows, ContentAddress,
    ::testing::Values(
        AddressRow{"EmptyDescription", "http://cdn.test/", "", "a.mp4", "http://cdn.test/video/a.mp4"},
        AddressRow{"BaseWithoutSlash", "http://cdn.test", "", "a.mp4", "http://cdn.test/video/a.mp4"},
        AddressRow{"DescriptionIsAppendedToVideo", "http://cdn.test/", "2021", "a.mp4",
                   "http://cdn.test/video2021/a.mp4"},
        AddressRow{"DescriptionWithLeadingSlash", "http://cdn.test/", "/pop/2021", "b.mp4",
                   "http://cdn.test/video/pop/2021/b.mp4"},
        AddressRow{"DescriptionEndingInSlashGetsNoSecond", "http://cdn.test/", "/pop/", "b.mp4",
                   "http://cdn.test/video/pop/b.mp4"},
        AddressRow{"BackslashesBecomeSlashes", "http://cdn.test/", "\\pop\\2021", "sub\\c.mp4",
                   "http://cdn.test/video/pop/2021/sub/c.mp4"},
        AddressRow{"TrailingBackslashStillGetsASeparator", "http://cdn.test/", "\\pop\\", "d.mp4",
                   "http://cdn.test/video/pop//d.mp4"},
        AddressRow{"CjkFileName", "http://127.0.0.2:8080/", "\\華語", "月亮代表我的心.mp4",
                   "http://127.0.0.2:8080/video/華語/月亮代表我的心.mp4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SongAddressTest, ContentBaseComesFromTheCdnHostSetting) {
    Settings settings;
    // The setting holds only host and port; the scheme and the closing slash are expected to come
    // from ContentBase.
    settings.cdnHost = "cdn.example.test:8081";
    EXPECT_EQ(SongAddress::ContentBase(settings), "http://cdn.example.test:8081/");
}

TEST(SongAddressTest, ReportNamesTheWatchPageForOnlineVideosAndTheContentOtherwise) {
    Settings settings;
    settings.cdnHost = "cdn.test";
    settings.serviceHost = "video.test";
    SongData online;
    online.id = "dQw4w9WgXcQ";
    // This flag is the switch: with it the id alone makes the address, without it description and
    // file name do.
    online.isYoutube = true;
    EXPECT_EQ(SongAddress::ReportAddress(settings, online), "https://video.test/watch?v=dQw4w9WgXcQ");
    SongData catalogue;
    catalogue.id = "1001";
    catalogue.description = "\\x";
    catalogue.video_file = "1001.mp4";
    EXPECT_EQ(SongAddress::ReportAddress(settings, catalogue), "http://cdn.test/video/x/1001.mp4");
}

}  // namespace
