#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "online/web/CacheUtility.h"
#include "online/web/SortItemPicture.h"
#include "support/TestServices.h"

using namespace ktv;
namespace fs = std::filesystem;

TEST(PictureAddress, TileAddressByCategoryType) {
    const std::string cdn = "http://cdn.example/";
    const std::string image = "https://api.example/Rondel_App/Image/";
    struct Row {
        const char* name;
        SortType type;
        const char* picture;
        bool load;
        std::string url;
    };
    const std::vector<Row> rows = {
        {"singer with a space", SortType::Singer, "Bruno Mars", true, cdn + "singer/Bruno+Mars.jpg"},
        {"singer in CJK", SortType::Singer, "周杰倫", true, cdn + "singer/%E5%91%A8%E6%9D%B0%E5%80%AB.jpg"},
        {"kept marks", SortType::Singer, "A-b_c.d!*()", true, cdn + "singer/A-b_c.d!*().jpg"},
        {"escaped marks", SortType::Singer, "a&b#c+d/e~", true, cdn + "singer/a%26b%23c%2Bd%2Fe%7E.jpg"},
        {"backslash is encoded, not a folder", SortType::Singer, "a\\b", true, cdn + "singer/a%5Cb.jpg"},
        {"talent show", SortType::Tallent, "超級星光大道", true,
         image + "ktv_talent_show/%E8%B6%85%E7%B4%9A%E6%98%9F%E5%85%89%E5%A4%A7%E9%81%93.jpg"},
        {"area", SortType::Area, "北部", true, image + "area/%E5%8C%97%E9%83%A8.png"},
        {"area other: empty address", SortType::Area, "其他", true, ""},
        {"language: no load", SortType::Language, "國語", false, ""},
        {"mood: no load", SortType::Mood, "快樂", false, ""},
        {"singer type: no load", SortType::SingerType, "男歌手", false, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        SortData d;
        d.sortType = r.type;
        d.sortPicturePath = r.picture;
        auto a = SortItemPicture::PictureAddress(d, cdn, image);
        EXPECT_EQ(a.load, r.load);
        EXPECT_EQ(a.url, r.url);
    }
    // A base written with backslashes still gives a forward-slash address.
    SortData singer;
    singer.sortPicturePath = "x";
    EXPECT_EQ(SortItemPicture::PictureAddress(singer, "http://h\\base/", image).url, "http://h/base/singer/x.jpg");
}

TEST(PictureAddress, CacheKeyIsUrlSafeBase64OfSha1) {
    EXPECT_EQ(CacheUtility::CacheKey("a"), "hvfkN_qlp_zhXR3cuerq6jd2Z7g=");
    EXPECT_EQ(CacheUtility::CacheKey("http://127.0.0.1/singer/%E5%91%A8.jpg"), "64PycpHyphhx9_4JZ3+t3oAPwyU=");
    EXPECT_EQ(CacheUtility::CacheKey("https://example.com/Rondel_App/Image/QR/line_qr.png"),
              "BOJ0OxPXgagH9GWvg_3tlEzDwa4=");
}

TEST(PictureAddress, CacheEntryNeedsBothFiles) {
    test::TestRun run;
    const std::string url = "http://cdn.example/singer/a.jpg";
    EXPECT_FALSE(CacheUtility::GetCacheEtag(url));
    ASSERT_TRUE(CacheUtility::SaveCache(url, "\"tag-1\"", std::string("\x89PNG\0data", 9)));
    std::string dir = CacheUtility::GetCachePath(url);
    EXPECT_EQ(dir, run.s().paths.persistentDataPath + "/PictureCache/Shared/WebCache/" + CacheUtility::CacheKey(url) + "/");
    EXPECT_EQ(CacheUtility::GetCacheEtag(url), "\"tag-1\"");
    EXPECT_EQ(CacheUtility::LoadCache(url), std::string("\x89PNG\0data", 9));

    // A reply without a tag is stored with an empty tag file, which still counts.
    ASSERT_TRUE(CacheUtility::SaveCache(url, "", "new"));
    EXPECT_EQ(CacheUtility::GetCacheEtag(url), "");
    EXPECT_EQ(CacheUtility::LoadCache(url), "new");

    fs::remove(dir + CacheUtility::DataName);
    EXPECT_FALSE(CacheUtility::GetCacheEtag(url));
    ASSERT_TRUE(CacheUtility::SaveCache(url, "t2", "again"));
    fs::remove(dir + CacheUtility::InfoName);
    EXPECT_FALSE(CacheUtility::GetCacheEtag(url));
}
