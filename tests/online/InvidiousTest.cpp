/*
 * Feeds made-up records and JSON to the Invidious client and checks what it makes of them: the
 * stream chosen for a video, the address sent through an instance, the instances kept, and the
 * songs and addresses of a search. A search page is read into a fixed number of slots, and the
 * converter then turns the usable ones into songs. Stream choice and search addresses use the
 * player and manager owned by a TestRun's services, so those tests create the run first.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "services/Services.h"
#include "online/invidious/InvidiousApi.h"
#include "online/invidious/InvidiousConverter.h"
#include "online/invidious/InvidiousManager.h"
#include "online/invidious/InvidiousMediaPlayer.h"
#include "online/web/JsonExtensions.h"
#include "online/web/WebRequestExtensions.h"
#include "support/TestServices.h"

using namespace ktv;
using namespace ktv::test;
using nlohmann::json;

namespace {

// The address of each stream names its list and number, so a result shows where it was picked
// from. HlsUrl is filled in for every record, which makes the rows that are not live also prove
// that it is ignored there.
VideoInfo Info(std::vector<std::string> regular, std::vector<std::string> adaptive, bool live = false) {
    VideoInfo v;
    for (auto& t : regular) v.FormatStreams.push_back({"https://s/regular?itag=" + t, t});
    for (auto& t : adaptive) v.AdaptiveFormats.push_back({"https://s/adaptive?itag=" + t, t});
    v.LiveNow = live;
    v.HlsUrl = "/api/manifest/hls_variant/id/x/index.m3u8";
    return v;
}

}  // namespace

TEST(InvidiousFormat, PicksTheWantedStreamThenAdaptiveThenTheLastRegular) {
    TestRun run;
    struct Row {
        const char* name;
        VideoInfo info;
        const char* itag;  // the player's wanted number
        const char* url;   // null: no format
    };
    // An empty wanted number means 22. It is sought among the regular streams, then the adaptive
    // ones; failing both, the last regular stream is taken, but never an adaptive one, so a lone
    // 137 gives nothing. "022" is not "22", so that row falls back to 18. A live video takes the
    // playlist even though a regular 22 is there.
    const std::vector<Row> rows = {
        {"22 regular, not last", Info({"22", "18", "43"}, {"22"}), "", "https://s/regular?itag=22"},
        {"22 adaptive only", Info({"18", "43"}, {"137", "22"}), "", "https://s/adaptive?itag=22"},
        {"neither: last regular", Info({"18", "43"}, {"137"}), "", "https://s/regular?itag=43"},
        {"wanted number set", Info({"22", "18"}, {}), "18", "https://s/regular?itag=18"},
        {"compared as text", Info({"022", "18"}, {}), "", "https://s/regular?itag=18"},
        {"adaptive 22 but no regular", Info({}, {"22"}), "", "https://s/adaptive?itag=22"},
        {"nothing to fall back on", Info({}, {"137"}), "", nullptr},
        {"live", Info({"22"}, {}, true), "", "https://inv.example/api/manifest/hls_variant/id/x/index.m3u8"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        InvidiousMediaPlayer& player = *run.s().invidiousMediaPlayer;
        // The player belongs to the run and is shared by the rows, so the wanted number is set
        // anew each time, also when it is empty.
        player.Itag = r.itag;
        // The live playlist hangs off the instance of the current video.
        player.PlayInvidiousPlayer("unused");  // fails at once: no instance text address is set
        auto format = player.GetCompatibleVideoFormat(r.info);
        if (!r.url) {
            EXPECT_FALSE(format.has_value());
            continue;
        }
        ASSERT_TRUE(format.has_value());
        if (r.info.LiveNow) {
            // Compared with the player's own instance address; in the live row the url column only
            // says that a format is expected.
            EXPECT_EQ(format->Url, player.InstanceUrl() + r.info.HlsUrl);
            EXPECT_TRUE(format->Itag.empty());
        } else {
            EXPECT_EQ(format->Url, r.url);
        }
    }
}

TEST(InvidiousFormat, ProxiedUrlTakesTheInstanceOriginAndKeepsPathAndQuery) {
    struct Row {
        const char* url;
        const char* instance;
        const char* proxied;
    };
    // Scheme, login, host and port come from the instance, while path, query and fragment stay as
    // written: %2B is not decoded. A path on the instance's address is dropped, and a stream
    // address without a path gives the bare instance.
    const std::vector<Row> rows = {
        {"https://rr3.googlevideo.com/videoplayback?id=a&itag=22&sig=x%2By", "https://inv.example",
         "https://inv.example/videoplayback?id=a&itag=22&sig=x%2By"},
        {"http://127.0.0.1:4001/videoplayback?id=a", "http://127.0.0.1:4000", "http://127.0.0.1:4000/videoplayback?id=a"},
        {"https://u:p@cdn.example:8443/v/p?q#f", "http://inv.example:81", "http://inv.example:81/v/p?q#f"},
        {"https://cdn.example", "https://inv.example", "https://inv.example"},
        {"https://cdn.example/x", "https://inv.example/ignored/path", "https://inv.example/x"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.url);
        EXPECT_EQ(InvidiousMediaPlayer::GetProxiedUrl(r.url, r.instance), r.proxied);
    }
}

TEST(InvidiousApiRecords, InstancesAreKeptOnlyWhenHttpsWithApiAndCors) {
    // Only a and h pass. The flags must be real booleans, so null and the text "true" both fail,
    // and entries of the wrong shape, like f and g, are skipped without ending the read.
    const json registry = json::parse(R"([
        ["a", {"type": "https", "api": true, "cors": true, "uri": "https://a", "region": "TW", "flag": "x"}],
        ["b", {"type": "https", "api": true, "cors": false, "uri": "https://b"}],
        ["c", {"type": "https", "api": null, "cors": true, "uri": "https://c"}],
        ["d", {"type": "onion", "api": true, "cors": true, "uri": "http://d.onion"}],
        ["e", {"type": "https", "api": "true", "cors": true, "uri": "https://e"}],
        ["f"],
        "g",
        ["h", {"type": "https", "api": true, "cors": true, "uri": "https://h"}]
    ])");
    std::vector<InstanceInfo> kept = InvidiousApi::SelectInstances(registry);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].Uri, "https://a");
    EXPECT_EQ(kept[0].Region, "TW");
    EXPECT_TRUE(kept[0].Api && kept[0].Cors);
    EXPECT_EQ(kept[1].Uri, "https://h");
    // A registry that is not a list gives no instances instead of an exception.
    EXPECT_TRUE(InvidiousApi::SelectInstances(json::object()).empty());
}

TEST(InvidiousApiRecords, VideoInfoReadsExactKeysAndToleratesOddEntries) {
    const json j = json::parse(R"({
        "videoId": "abc", "title": "T", "published": 1700000000, "viewCount": 5, "lengthSeconds": 269,
        "liveNow": false, "hlsUrl": "/h.m3u8", "Title": "wrong case",
        "videoThumbnails": [{"url": "/vi/abc/1.jpg", "width": 120, "height": 90, "quality": "default"}, 7],
        "formatStreams": [{"url": "u18", "itag": "18"}, {"url": "u22", "itag": 22}, "junk"],
        "adaptiveFormats": "not a list"
    })");
    VideoInfo v = j.get<VideoInfo>();
    // The "Title" key with a capital must not replace "title".
    EXPECT_EQ(v.ToString(), "VideoId: abc, Title: T");
    EXPECT_EQ(v.Published, 1700000000);
    EXPECT_EQ(v.LengthSeconds, 269);
    ASSERT_EQ(v.VideoThumbnails.size(), 1u);
    ASSERT_EQ(v.FormatStreams.size(), 2u);
    // The number 22 is turned into text, because the player compares stream numbers as text.
    EXPECT_EQ(v.FormatStreams[1].Itag, "22");
    // A field of the wrong kind reads as an empty list, just as the 7 and "junk" above are dropped
    // from theirs.
    EXPECT_TRUE(v.AdaptiveFormats.empty());
    // Thumbnail addresses can be paths on the instance and need its address in front before they
    // can be loaded.
    InvidiousApi::ResolveThumbnails(v, "http://127.0.0.1:5");
    EXPECT_EQ(v.VideoThumbnails[0].Url, "http://127.0.0.1:5/vi/abc/1.jpg");
    // Tolerance ends at the top level: a record that is not an object throws, so a caller has to
    // be ready for that.
    EXPECT_THROW(json::array().get<VideoInfo>(), std::exception);
}

TEST(InvidiousApiRecords, JsonFieldChecksCompareKindAndValue) {
    const json o = json::parse(R"({"n": 3, "neg": -3, "f": 1.5, "s": "https", "b": true, "z": null})");
    EXPECT_TRUE(JsonExtensions::IsValidField(&o, "n", JTokenType::Integer));
    EXPECT_TRUE(JsonExtensions::IsValidField(&o, "neg", JTokenType::Integer));
    EXPECT_FALSE(JsonExtensions::IsValidField(&o, "f", JTokenType::Integer));
    // A missing field is not the same as a field holding null.
    EXPECT_FALSE(JsonExtensions::IsValidField(&o, "missing", JTokenType::Null));
    EXPECT_FALSE(JsonExtensions::IsValidField(nullptr, "s", JTokenType::String));
    EXPECT_TRUE(JsonExtensions::IsValidField<std::string>(&o, "s", JTokenType::String, "https"));
    EXPECT_FALSE(JsonExtensions::IsValidField<std::string>(&o, "s", JTokenType::String, "http"));
    // Null does not pass for false: the kind is compared as well as the value.
    EXPECT_FALSE(JsonExtensions::IsValidField<bool>(&o, "z", JTokenType::Boolean, false));
    EXPECT_EQ(JsonExtensions::ToValidValue<int>(JsonExtensions::Field(o, "n"), JTokenType::Integer, 9), 3);
    // A value of the wrong kind gives the fallback, as a missing one does in the next check.
    EXPECT_EQ(JsonExtensions::ToValidValue<int>(JsonExtensions::Field(o, "s"), JTokenType::Integer, 9), 9);
    EXPECT_EQ(JsonExtensions::ToValidValue<int>(nullptr, JTokenType::Integer, 9), 9);
}

TEST(InvidiousSearch, OnlyVideosWithAnIdBecomeSongs) {
    InvidiousConverter converter;
    // Both the type and the id decide: the playlist has an id but the wrong type, one video has no
    // id, and the last entry is blank like an unused page slot. Three of the seven remain, in
    // their order.
    std::vector<InvidiousSearchData> results = {
        {"video", "A", "idA", false}, {"channel", "C", "", false},      {"playlist", "P", "PLx", false},
        {"video", "none", "", false}, {"video", "Live", "idL", true}, {"video", "A again", "idA", false},
        {"", "", "", false},
    };
    // A reference into the converter, so the next call changes what it shows; a caller that needs
    // the songs longer must copy them.
    std::vector<SongRef>& songs = converter.GetSongDataList(results);
    ASSERT_EQ(songs.size(), 3u);
    EXPECT_EQ(songs[0]->id, "idA");
    EXPECT_EQ(songs[0]->title, "A");
    EXPECT_TRUE(songs[0]->isYoutube);
    EXPECT_TRUE(songs[1]->liveNow);
    EXPECT_EQ(songs[2]->title, "A again");  // duplicates stay
    EXPECT_EQ(songs[2]->singer, "");        // everything else keeps its default
    // The list is the converter's own and is refilled by every call.
    EXPECT_EQ(&converter.GetSongDataList({}), &songs);
    EXPECT_TRUE(songs.empty());
}

TEST(InvidiousSearch, PageKeepsTheFirstNineteenEntriesInTheirSlots) {
    json page = json::array();
    // 21 entries, two more than a page holds, so the cut after v18 can be seen.
    for (int i = 0; i < 21; ++i) page.push_back({{"type", "video"}, {"videoId", "v" + std::to_string(i)}, {"title", "t"}});
    // Damaged entries keep their place as blanks. If they were removed, the later ones would move
    // up and v18 would no longer be at index 18.
    page[4] = "not an object";
    page[5].erase("videoId");
    // Text where a boolean belongs reads as not live, while the rest of the entry is kept.
    page[6]["liveNow"] = "yes";
    bool isArray = false;
    auto entries = InvidiousManager::ReadPage(page.dump(), isArray);
    ASSERT_TRUE(isArray);
    ASSERT_EQ(entries.size(), 19u);
    EXPECT_EQ(entries[18].videoId, "v18");
    EXPECT_EQ(entries[4].videoId, "");
    EXPECT_EQ(entries[5].videoId, "");
    EXPECT_FALSE(entries[6].liveNow);
    // A short page is filled up with blank entries to the same 19, and the converter later drops
    // those for want of an id.
    auto few = InvidiousManager::ReadPage(R"([{"type":"video","videoId":"x","liveNow":true}])", isArray);
    ASSERT_EQ(few.size(), 19u);
    EXPECT_TRUE(few[0].liveNow);
    EXPECT_EQ(few[1].videoId, "");
    // isArray separates an error object from a page of results; it was true from the call before,
    // so it must be written on failure too.
    InvidiousManager::ReadPage(R"({"error":"x"})", isArray);
    EXPECT_FALSE(isArray);
}

TEST(InvidiousSearch, KeywordIsCompletedAndEveryValueEncoded) {
    TestRun run;
    InvidiousManager& m = *run.s().invidiousManager;
    m.apiSearchUrl = "https://search.example/api/v1/search?q=";
    struct Row {
        const char* typed;
        std::vector<bool> toggles;
        const char* keyword;
    };
    // Each toggle adds its own word by position, in a fixed order: the first and third give
    // "official music" and "DJ". With nothing typed and nothing switched on, a default keyword is
    // searched.
    const std::vector<Row> rows = {
        {"abc", {true, false, true, false}, "abc official music DJ"},
        {"", {false, false, false, false}, "熱門歌曲"},
        {"x", {true, true, true, true, true}, "x official music 伴唱 DJ 抖音"},  // a fifth toggle adds nothing
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.typed);
        m.toggles = r.toggles;
        EXPECT_EQ(m.CompleteKeyword(r.typed), r.keyword);
    }
    InvidiousManager::SearchData data{"abc official music DJ", "week", "short", "video", 2};
    EXPECT_EQ(m.SearchPageUrl(data, 2),
              "https://search.example/api/v1/search?q=abc%20official%20music%20DJ&type=video&page=2&sort=relevance"
              "&date=week&duration=short&region=TW");
    // Unencoded, the & would end the q value and the # would cut off the rest of the address. A
    // space becomes %20 rather than +, and 歌 becomes its three UTF-8 bytes.
    data.searchString = "A&B#1+?=/ 歌";
    std::string url = m.SearchPageUrl(data, 1);
    // Cut before the page number, so only the encoded keyword and the type are compared.
    EXPECT_EQ(url.substr(0, url.find("&page=")),
              "https://search.example/api/v1/search?q=A%26B%231%2B%3F%3D%2F%20%E6%AD%8C&type=video");
}

// Encoding the slashes, ? and # keeps an odd id from reaching another path or adding a query. The
// dots stay because they are among the characters that need no encoding, as the last check shows.
TEST(InvidiousApiRecords, VideoIdIsOnePathSegment) {
    EXPECT_EQ(InvidiousApi::VideoInfoUrl("http://i", "dQ22Regular"), "http://i/api/v1/videos/dQ22Regular");
    EXPECT_EQ(InvidiousApi::VideoInfoUrl("http://i", "../../admin?x=1#f"),
              "http://i/api/v1/videos/..%2F..%2Fadmin%3Fx%3D1%23f");
    EXPECT_EQ(WebRequestExtensions::EscapeDataString("-._~ "), "-._~%20");
}
