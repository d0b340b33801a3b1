/*
 * Loads tile and QR pictures from the simulated server and checks them from three sides: what is
 * shown, what the cache holds and what the server logged. SetData starts a load and Settle pumps
 * frames until it ends, so results are read only after Settle. A cache entry belongs to a URL and
 * pairs the picture bytes with their ETag. A later load sends that tag as If-None-Match, and a 304
 * reply makes the tile decode the stored bytes again.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "online/web/CacheUtility.h"
#include "online/web/QRImageDownloader.h"
#include "online/web/SortItemPicture.h"
#include "servers/WebApiRun.h"
#include "support/TestFiles.h"

using namespace ktv;
using namespace ktv::test;
namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = KTV_OPERATOR_SIM_FIXTURES;

// operator-sim's entity tag: the first 8 bytes of the content's SHA-1, quoted.
std::string SimEtag(const std::string& content) {
    unsigned char d[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(content.data()), content.size(), d);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string tag = "\"";
    // Each byte gives its high and then its low four bits as a digit: 0x3f adds '3' and 'f'. Eight
    // bytes make 16 digits, 18 characters with the quotes.
    for (int i = 0; i < 8; ++i) tag += {kHex[d[i] >> 4], kHex[d[i] & 15]};
    return tag + "\"";
}

// Percent-encodes UTF-8 text for use as a value in the control query, leaving slashes readable:
// "北" has the bytes E5 8C 97 and becomes "%E5%8C%97".
std::string QueryValue(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The loop variable must be unsigned: as a negative char, a byte above 127 would make c >> 4 a
    // negative index into kHex.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '/') out.push_back(static_cast<char>(c));
        else out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
    return out;
}

// The same text serves as label and as picture path, so the name passed in decides which URL a
// tile asks for.
SortData Entry(SortType type, const char* picture) {
    SortData d;
    d.sortType = type;
    d.sortString = picture;
    d.sortPicturePath = picture;
    return d;
}

// Enough to tell single-coloured pictures apart. The texture must be non-null and hold at least
// one pixel.
std::array<uint8_t, 4> FirstPixel(const std::shared_ptr<Texture2D>& t) {
    return {t->rgba[0], t->rgba[1], t->rgba[2], t->rgba[3]};
}

// The fixture area pictures are plain colours.
constexpr std::array<uint8_t, 4> kNorth = {254, 164, 0, 255};
constexpr std::array<uint8_t, 4> kSouth = {0, 127, 0, 255};

}  // namespace

class PictureCacheServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.ok) << sim.error;
        Settings settings = WebApiRun::PinnedSettings(sim);
        // Singer pictures come from the CDN host, so it is pointed at the simulator's plain HTTP
        // port. The port differs per process, hence tests build their URLs from this setting.
        settings.cdnHost = "127.0.0.1:" + std::to_string(sim.httpPort);
        run = std::make_unique<WebApiRun>(settings);
    }
    Services& s() { return run->s(); }
    // Passes on the result of PumpUntil; callers treat a negative value as a load that didn't
    // finish.
    int Settle(const SortItemPicture& tile) {
        return PumpUntil(s(), [&] { return !tile.Loading(); });
    }
    // Paths are matched in decoded form: a picture requested as %E5%91%A8... is found under its
    // Chinese name. Callers index the result in the order of the log.
    std::vector<nlohmann::json> RequestsFor(const std::string& path) {
        std::vector<nlohmann::json> out;
        for (const auto& r : sim.Requests())
            if (r["path"] == path) out.push_back(r);
        return out;
    }

    // Declared before run, so it is destroyed after it: the client side is gone before the server
    // stops.
    OperatorSimProcess sim;
    std::unique_ptr<WebApiRun> run;
};

// Four loads of one picture, each starting from the cache state that the one before left behind,
// so the steps can't be reordered.
TEST_F(PictureCacheServer, StoredOn200AndServedFromTheCacheOn304) {
    const std::string file = ReadFile(kFixtures / "cdn/singer/Bruno+Mars.jpg");
    // The space in "Bruno Mars" becomes a plus sign in the URL, and the fixture file carries that
    // plus sign in its name.
    const std::string url = "http://" + s().settings.cdnHost + "/singer/Bruno+Mars.jpg";
    SortItemPicture tile(SortItemPicture::Kind::Phone);
    tile.SetData(Entry(SortType::Singer, "Bruno Mars"));
    ASSERT_GE(Settle(tile), 0);
    ASSERT_EQ(tile.shows, SortItemPicture::Shows::Picture);
    ASSERT_TRUE(tile.shownPicture);
    EXPECT_EQ(tile.shownPicture->width, 8);
    EXPECT_EQ(tile.shownPicture->height, 8);
    EXPECT_EQ(tile.nImageUrl, url);
    EXPECT_EQ(CacheUtility::GetCacheEtag(url), SimEtag(file));
    EXPECT_EQ(CacheUtility::LoadCache(url), file);
    auto first = RequestsFor("/singer/Bruno+Mars.jpg");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_FALSE(first[0]["headers"].contains("If-None-Match"));
    EXPECT_EQ(first[0]["status"], 200);

    // The same picture again: a conditional request, answered 304, shown from the cache.
    auto before = tile.shownPicture;
    tile.SetData(Entry(SortType::Singer, "Bruno Mars"));
    ASSERT_GE(Settle(tile), 0);
    auto second = RequestsFor("/singer/Bruno+Mars.jpg");
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[1]["headers"]["If-None-Match"], SimEtag(file));
    EXPECT_EQ(second[1]["status"], 304);
    ASSERT_EQ(tile.shows, SortItemPicture::Shows::Picture);
    // Comparing addresses is sound because before still owns the old texture, so a new one can't
    // be placed at the same address.
    EXPECT_NE(tile.shownPicture, before);  // decoded anew, from the stored bytes
    EXPECT_EQ(tile.shownPicture->rgba, before->rgba);

    // 304 while the stored bytes have gone meanwhile: no picture; the tile keeps what it showed.
    const std::string dataFile = CacheUtility::GetCachePath(url) + CacheUtility::DataName;
    auto shown = tile.shownPicture;
    tile.SetData(Entry(SortType::Singer, "Bruno Mars"));  // the conditional request is made here
    // The timing matters: removed before SetData, the entry would be incomplete and the request
    // unconditional; removed after Settle, the picture would already have come from the cache.
    fs::remove(dataFile);
    ASSERT_GE(Settle(tile), 0);
    auto third = RequestsFor("/singer/Bruno+Mars.jpg");
    ASSERT_EQ(third.size(), 3u);
    EXPECT_EQ(third[2]["status"], 304);
    EXPECT_EQ(tile.shows, SortItemPicture::Shows::Picture);
    EXPECT_EQ(tile.shownPicture, shown);

    // A lone tag file is no entry: the next request is unconditional and rewrites both files.
    tile.SetData(Entry(SortType::Singer, "Bruno Mars"));
    ASSERT_GE(Settle(tile), 0);
    auto fourth = RequestsFor("/singer/Bruno+Mars.jpg");
    ASSERT_EQ(fourth.size(), 4u);
    EXPECT_FALSE(fourth[3]["headers"].contains("If-None-Match"));
    EXPECT_EQ(fourth[3]["status"], 200);
    EXPECT_EQ(CacheUtility::LoadCache(url), file);
}

TEST_F(PictureCacheServer, ReplyWithoutEtagIsStoredWithAnEmptyTag) {
    ASSERT_TRUE(sim.Control("mode=no-etag").is_object());
    const std::string url = "http://" + s().settings.cdnHost + "/singer/%E5%91%A8%E6%9D%B0%E5%80%AB.jpg";
    SortItemPicture tile(SortItemPicture::Kind::Box);
    tile.SetData(Entry(SortType::Singer, "周杰倫"));
    ASSERT_GE(Settle(tile), 0);
    EXPECT_EQ(tile.shows, SortItemPicture::Shows::Picture);
    EXPECT_EQ(CacheUtility::GetCacheEtag(url), "");
    // The stored bytes show that a reply without a tag still creates an entry.
    EXPECT_EQ(CacheUtility::LoadCache(url), ReadFile(kFixtures / "cdn/singer/周杰倫.jpg"));
    // An empty tag is not sent: the next request is a plain one.
    tile.SetData(Entry(SortType::Singer, "周杰倫"));
    ASSERT_GE(Settle(tile), 0);
    auto requests = RequestsFor("/singer/周杰倫.jpg");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[1]["headers"].contains("If-None-Match"));
    EXPECT_EQ(requests[1]["status"], 200);
}

TEST_F(PictureCacheServer, DefaultPictureForErrorsAndPictureLessKinds) {
    struct Row {
        const char* name;
        SortData entry;
        // Tells a default picture shown after an error reply from one shown without asking: "東部"
        // is requested and fails, while the other rows must send nothing.
        bool reachesServer;
    };
    const std::vector<Row> rows = {
        {"missing area picture", Entry(SortType::Area, "東部"), true},
        {"area other", Entry(SortType::Area, "其他"), false},
        {"language", Entry(SortType::Language, "國語"), false},
        {"mood", Entry(SortType::Mood, "快樂"), false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Empties the request log, so the count below belongs to this row alone.
        BlockingHttp("DELETE", sim.Http("/__requests"));
        SortItemPicture tile(SortItemPicture::Kind::Box);
        tile.SetData(r.entry);
        ASSERT_GE(Settle(tile), 0);
        EXPECT_EQ(tile.shows, SortItemPicture::Shows::Default);
        EXPECT_FALSE(tile.shownPicture);
        EXPECT_EQ(sim.Requests().size(), r.reachesServer ? 1u : 0u);
    }
    // Holds when the cache folder is missing or empty: the error reply in the first row must not
    // have been stored as a picture.
    EXPECT_FALSE(fs::exists(CacheUtility::CacheRoot()) && !fs::is_empty(CacheUtility::CacheRoot()));

    // The server's error status also leaves an earlier picture's cache entry untouched.
    SortItemPicture tile(SortItemPicture::Kind::Phone);
    tile.SetData(Entry(SortType::Area, "北部"));
    ASSERT_GE(Settle(tile), 0);
    ASSERT_EQ(tile.shows, SortItemPicture::Shows::Picture);
    // Switched only after the first load has filled the cache; otherwise there would be no entry
    // to be left untouched.
    ASSERT_TRUE(sim.Control("mode=500").is_object());
    tile.SetData(Entry(SortType::Area, "北部"));
    ASSERT_GE(Settle(tile), 0);
    EXPECT_EQ(tile.shows, SortItemPicture::Shows::Default);
    const std::string url = s().webApiManager->serverImageUrl + "area/%E5%8C%97%E9%83%A8.png";
    EXPECT_EQ(CacheUtility::LoadCache(url), ReadFile(kFixtures / "web/Rondel_App/Image/area/北部.png"));
}

TEST_F(PictureCacheServer, LateReplyIsNotShownOnARefilledTile) {
    // Only paths in this scope are delayed, by 500 ms. The southern picture is answered at once,
    // so the northern reply arrives last and could overwrite it.
    ASSERT_TRUE(sim.Control("mode=slow&slowMs=500&scope=" + QueryValue("/Rondel_App/Image/area/北部")).is_object());
    for (auto kind : {SortItemPicture::Kind::Phone, SortItemPicture::Kind::Box}) {
        SCOPED_TRACE(kind == SortItemPicture::Kind::Phone ? "phone tile" : "box tile");
        // Without clearing the log, the northern request answered in the previous round could end
        // the wait below too early.
        BlockingHttp("DELETE", sim.Http("/__requests"));
        SortItemPicture tile(kind);
        tile.SetData(Entry(SortType::Area, "北部"));
        // One frame runs between the two fills, so the first load is already under way when the
        // tile gets its second entry.
        s().frame.Update(1.0 / 60);
        tile.SetData(Entry(SortType::Area, "南部"));
        // The phone tile's first load runs on until its slow reply has arrived; the box tile
        // stopped it (and released its request) when it was refilled.
        ASSERT_GE(PumpUntil(s(), [&] {
                      // For the phone tile the end of loading is not enough: the log must also
                      // show the northern request with a status other than 0, or the late reply
                      // might come after the checks.
                      if (tile.Loading()) return false;
                      if (kind == SortItemPicture::Kind::Box) return true;
                      for (const auto& r : sim.Requests())
                          if (r["path"] == "/Rondel_App/Image/area/北部.png" && r["status"] != 0) return true;
                      return false;
                  }),
                  0);
        ASSERT_EQ(tile.shows, SortItemPicture::Shows::Picture);
        EXPECT_EQ(FirstPixel(tile.shownPicture), kSouth);
        EXPECT_EQ(FirstPixel(tile.texture), kSouth);
        EXPECT_EQ(tile.nImageUrl, s().webApiManager->serverImageUrl + "area/%E5%8D%97%E9%83%A8.png");
    }
    SortItemPicture fresh(SortItemPicture::Kind::Phone);
    // With the delay off, the northern picture loads in its own colour. That proves the checks
    // above could have noticed it on the wrong tile.
    ASSERT_TRUE(sim.Control("mode=normal").is_object());
    fresh.SetData(Entry(SortType::Area, "北部"));
    ASSERT_GE(Settle(fresh), 0);
    EXPECT_EQ(FirstPixel(fresh.shownPicture), kNorth);
}

TEST_F(PictureCacheServer, TalentShowPictureOverThePinnedHost) {
    SortItemPicture tile(SortItemPicture::Kind::Box);
    tile.SetData(Entry(SortType::Tallent, "超級星光大道"));
    ASSERT_GE(Settle(tile), 0);
    EXPECT_EQ(tile.shows, SortItemPicture::Shows::Picture);
    auto requests = RequestsFor("/Rondel_App/Image/ktv_talent_show/超級星光大道.jpg");
    ASSERT_EQ(requests.size(), 1u);
    // The talent show picture goes through the TLS port, unlike the singer pictures from the CDN
    // host.
    EXPECT_EQ(requests[0]["port"], "https");

    // A tile without a picture element loads nothing.
    SortItemPicture bare(SortItemPicture::Kind::Box, false);
    bare.SetData(Entry(SortType::Tallent, "超級星光大道"));
    // Checked straight after SetData without pumping a frame, so no load was even started. The
    // single logged request is the one from the first tile.
    EXPECT_FALSE(bare.Loading());
    EXPECT_EQ(RequestsFor("/Rondel_App/Image/ktv_talent_show/超級星光大道.jpg").size(), 1u);
}

TEST_F(PictureCacheServer, QrPictureLoadsOrFallsBack) {
    QRImageDownloader qr("line_qr.png");
    qr.Start();
    ASSERT_GE(PumpUntil(s(), [&] { return !qr.Loading(); }), 0);
    // The log must name the full URL, which shows that the file name is appended to the QR folder
    // of the image server.
    EXPECT_TRUE(s().log.Contains(s().webApiManager->serverImageUrl + "QR/line_qr.png"));
    ASSERT_EQ(qr.shows, QRImageDownloader::Shows::Picture);
    EXPECT_EQ(FirstPixel(qr.texture), (std::array<uint8_t, 4>{0, 0, 0, 255}));

    // No such file exists on the server, so the download fails, the default is shown and the
    // failure is logged.
    QRImageDownloader missing("沒有.png");
    missing.Start();
    ASSERT_GE(PumpUntil(s(), [&] { return !missing.Loading(); }), 0);
    EXPECT_EQ(missing.shows, QRImageDownloader::Shows::Default);
    EXPECT_TRUE(s().log.Contains("QR Image download failed"));
}
