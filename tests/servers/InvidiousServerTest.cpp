/*
 * Exercises online video search and stream resolution end to end: the managers run inside a
 * private set of services and talk over loopback to a simulated operator server. A test sets the
 * server's mode or a manager's fields, starts an operation and pumps frames until a completion
 * condition holds, since the work advances with the frames. The outcome is then compared with what
 * the test's callbacks captured, what the server recorded, and the toast and log. The simulator is
 * shared between tests, so its mode and request list are reset before each one, while the services
 * are built anew.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/Log.h"
#include "catalogue/SongData.h"
#include "online/invidious/InvidiousApi.h"
#include "online/invidious/InvidiousManager.h"
#include "online/invidious/InvidiousMediaPlayer.h"
#include "servers/FramePump.h"
#include "servers/OnlineRun.h"
#include "servers/OperatorSimSuite.h"
#include "singing/GameManager.h"
#include "singing/SingPanelManager.h"

using namespace ktv;
using namespace ktv::test;
using nlohmann::json;

namespace {

// Turns each %XX into one byte, so a UTF-8 character is rebuilt from several escapes. "a%20b"
// gives "a b", while "+" stays "+", which keeps the two encodings of a space apart. A "%" with
// fewer than two characters after it is copied as it stands; one followed by letters such as "zz"
// makes std::stoi throw.
std::string PercentDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// The raw query split at "&" into decoded name/value pairs, in order.
std::vector<std::pair<std::string, std::string>> QueryPairs(const std::string& query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::stringstream ss(query);
    std::string item;
    while (std::getline(ss, item, '&')) {
        size_t eq = item.find('=');
        // Splitting comes before decoding, so an encoded "%26" or "%3D" inside a value can neither
        // start a new pair nor move the "=". Without "=", substr(0, npos) takes the whole item as
        // the name and the value is empty.
        pairs.emplace_back(PercentDecode(item.substr(0, eq)), eq == std::string::npos ? "" : PercentDecode(item.substr(eq + 1)));
    }
    return pairs;
}

// A file that cannot be opened yields empty text, which json::parse rejects by throwing, so a
// wrong name fails the test instead of passing as an empty document.
json Fixture(const std::string& relative) {
    std::ifstream in(std::string(KTV_OPERATOR_SIM_FIXTURES) + "/invidious/" + relative);
    std::stringstream ss;
    ss << in.rdbuf();
    return json::parse(ss.str());
}

class VideoSim : public OperatorSimSuite {
protected:

    void SetUp() override {
        ASSERT_TRUE(sim->ok) << sim->error;
        // The simulator keeps its switches from test to test; a failing or slow mode left by an
        // earlier one would otherwise apply here.
        sim->Control("mode=normal");
        // Tests count recorded requests exactly, so those of earlier tests have to go before the
        // run starts.
        BlockingHttp("DELETE", sim->Http("/__requests"));
        Settings settings;
        settings.searchHost = sim->HttpsHostPort();
        settings.registryHost = sim->HttpsHostPort();
        settings.extendInstanceUrl = sim->Https("/instance.txt");
        // Keyed by the same host and port text as the hosts above. The port is known only once the
        // simulator has started, so the key cannot be a constant.
        settings.pinnedKeys[sim->HttpsHostPort()] = sim->pin;
        run = std::make_unique<OnlineRun>(settings);
        // Captures what a finished search delivers. Waiting on the counter rather than on the list
        // lets a delivery without songs count as well.
        s().invidiousManager->links.loadYoutubeDataList = [this](std::vector<SongRef>& songs, const std::string& title) {
            shownSongs = songs;
            shownTitle = title;
            ++shown;
        };
    }

    Services& s() { return run->s(); }
    InvidiousManager& search() { return *s().invidiousManager; }

    // Other traffic, such as the instance list, is recorded too; filtering it out makes counts and
    // indexes refer to searches alone.
    std::vector<json> SearchRequests() const {
        std::vector<json> out;
        for (const auto& r : sim->Requests())
            if (r["path"] == "/api/v1/search") out.push_back(r);
        return out;
    }
    // A fixture's address as the sim serves it.
    static std::string Served(std::string text) {
        // Each pass looks from the beginning again and stops when the mark is gone, so a base
        // address must never contain a mark itself or the loop would not end.
        for (const auto& [mark, base] : {std::pair<std::string, std::string>{"{{stream}}", sim->Stream()},
                                         {"{{http}}", sim->Http()}, {"{{https}}", sim->Https()}}) {
            for (size_t p = text.find(mark); p != std::string::npos; p = text.find(mark)) text.replace(p, mark.size(), base);
        }
        return text;
    }

    std::unique_ptr<OnlineRun> run;
    std::vector<SongRef> shownSongs;
    std::string shownTitle;
    int shown = 0;
};


using OnlineSearch = VideoSim;

}  // namespace

TEST_F(OnlineSearch, TwoPagesOfNineteenBecomeTheVideosInOrder) {
    search().searchField = "周杰倫";
    search().Search();
    // Checked before any frame has run: Search() itself shows the overlay and locks the input.
    EXPECT_TRUE(search().LoadingPage.activeSelf());
    EXPECT_FALSE(search().uiInput.interactable);
    // PumpUntil returns -1 when its guard expires, so 0 or more means the condition was met.
    ASSERT_GE(PumpUntil(s(), [&] { return shown > 0; }), 0);
    EXPECT_FALSE(search().LoadingPage.activeSelf());
    EXPECT_TRUE(search().uiInput.interactable);
    EXPECT_EQ(shownTitle, "周杰倫的搜尋結果");

    // Expected from the fixture pages: the first 19 entries of each, videos with an id only.
    std::vector<std::string> expected;
    // The cap of 19 counts entries of every type, not just videos: an entry of another type among
    // the first 19 uses up a place and is then dropped, so a page can yield fewer than 19 songs.
    for (const char* page : {"search/page1.json", "search/page2.json"}) {
        json entries = Fixture(page);
        for (size_t i = 0; i < entries.size() && i < 19; ++i)
            if (entries[i].value("type", "") == "video" && entries[i].contains("videoId"))
                expected.push_back(entries[i]["videoId"]);
    }
    std::vector<std::string> got;
    for (const auto& song : shownSongs) {
        EXPECT_TRUE(song->isYoutube);
        got.push_back(song->id.str());
    }
    EXPECT_EQ(got, expected);
    // Dropped entries keep their slots: two pages of 19 make 38, with page 1 in slots 0 to 18.
    EXPECT_EQ(search().searchDataList.size(), 2u * 19);
    EXPECT_EQ(search().searchDatas[19].videoId, "pG2Entry001") << "page 2 starts at slot 19";

    auto requests = SearchRequests();
    ASSERT_EQ(requests.size(), 2u);
    // Names, values and order are all compared. These are the values sent when the toggles and
    // dropdowns are left untouched.
    EXPECT_EQ(QueryPairs(requests[0]["query"]),
              (std::vector<std::pair<std::string, std::string>>{{"q", "周杰倫"},
                                                                 {"type", "video"},
                                                                 {"page", "1"},
                                                                 {"sort", "relevance"},
                                                                 {"date", "none"},
                                                                 {"duration", "short"},
                                                                 {"region", "TW"}}));
    EXPECT_EQ(QueryPairs(requests[1]["query"])[2].second, "2");
}

TEST_F(OnlineSearch, EmptyFieldSearchesTheDefaultKeyword) {
    search().searchField = "";
    search().Search();
    ASSERT_GE(PumpUntil(s(), [&] { return shown > 0; }), 0);
    // The title is built from the keyword actually sent, not from the empty field.
    EXPECT_EQ(shownTitle, "熱門歌曲的搜尋結果");
    EXPECT_EQ(QueryPairs(SearchRequests().at(0)["query"])[0].second, "熱門歌曲");
}

// Toggles 0 and 2 append "official music" and "DJ" to "abc" in that order; date index 2 is sent as
// "month" and duration index 1 as "medium".
TEST_F(OnlineSearch, TogglesAndFiltersReachTheServerInOrder) {
    search().searchField = "abc";
    search().toggles = {true, false, true, false};
    search().dateDropdownField = 2;
    search().durationDropdownField = 1;
    search().Search();
    ASSERT_GE(PumpUntil(s(), [&] { return shown > 0; }), 0);
    std::string query = SearchRequests().at(0)["query"];
    // The text is compared undecoded, to pin that a space travels as %20.
    EXPECT_EQ(query.substr(0, query.find('&')), "q=abc%20official%20music%20DJ");
    auto pairs = QueryPairs(query);
    EXPECT_EQ(pairs[4].second, "month");
    EXPECT_EQ(pairs[5].second, "medium");
    EXPECT_EQ(search().searchString, "abc") << "the typed text is kept as typed";
}

// Left unescaped, the "&" would end q at "Tom " and turn " Jerry #1 +?=x" into a pair of its own,
// so more than seven pairs would arrive or the "#" would cut the query short.
TEST_F(OnlineSearch, TypedQuerySyntaxStaysInsideTheKeyword) {
    search().searchField = "Tom & Jerry #1 +?=x";
    search().Search();
    ASSERT_GE(PumpUntil(s(), [&] { return shown > 0; }), 0);
    auto pairs = QueryPairs(SearchRequests().at(0)["query"]);
    ASSERT_EQ(pairs.size(), 7u);
    EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"q", "Tom & Jerry #1 +?=x"}));
    EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"type", "video"}));
}

TEST_F(OnlineSearch, FailedFirstPageEndsTheSearchWithoutAskingForTheSecond) {
    struct Row {
        const char* mode;
        const char* logLine;  // null: starts with "Request error: "
    };
    // The status error is matched by its prefix alone, the empty reply by its whole line.
    const std::vector<Row> rows = {{"500", nullptr}, {"empty", "Empty response from server."}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.mode);
        // Both rows run in one test with no SetUp between them, so the first row's requests and
        // log are cleared here and toasts are counted from the current total.
        BlockingHttp("DELETE", sim->Http("/__requests"));
        sim->Control(std::string("mode=") + r.mode + "&scope=/api/v1/search");
        s().log.Clear();
        uint64_t toasts = s().toast.ShownCount();
        search().Search();
        // A failed search never raises the shown counter, so the wait is on the search's own
        // state.
        ASSERT_GE(PumpUntil(s(), [&] { return !search().Searching(); }), 0);
        EXPECT_EQ(shown, 0);
        EXPECT_FALSE(search().LoadingPage.activeSelf());
        // The text alone would prove nothing in the second row, where the first row's toast reads
        // the same; the count shows that a new one appeared.
        EXPECT_EQ(s().toast.ShownCount(), toasts + 1);
        EXPECT_EQ(s().toast.Text(), "網路異常或搜尋引擎維護中，請稍後再試");
        EXPECT_EQ(SearchRequests().size(), 1u);
        bool logged = false;
        for (const auto& rec : s().log.Records())
            logged |= r.logLine ? rec.text == r.logLine : rec.text.rfind("Request error: ", 0) == 0;
        EXPECT_TRUE(logged);
    }
}

// Two clocks are at work. The server holds its reply for 1.5 seconds of real time, while each
// Update(1.0) adds a whole second of frame time and takes almost no real time. The watchdog's
// limit therefore passes before the reply can arrive.
TEST_F(OnlineSearch, WatchdogGivesUpAfterTwentySecondsButALateReplyIsShown) {
    sim->Control("mode=slow&slowMs=1500&scope=/api/v1/search");
    search().searchField = "slow";
    search().Search();
    uint64_t toasts = s().toast.ShownCount();
    // Whole seconds of frames: the overlay is gone after 20 of them, not before.
    for (int frame = 0; frame < 19; ++frame) s().frame.Update(1.0);
    EXPECT_TRUE(search().LoadingPage.activeSelf());
    // These are frame seconds 20 and 21, so the watchdog may act on either of them.
    s().frame.Update(1.0);
    s().frame.Update(1.0);
    EXPECT_FALSE(search().LoadingPage.activeSelf());
    EXPECT_EQ(s().toast.ShownCount(), toasts + 1);
    EXPECT_EQ(s().toast.Text(), "網路異常或搜尋引擎維護中，請稍後再試");
    // Giving up removes the overlay but does not cancel the request: pumping on waits out the real
    // delay and the reply is still delivered.
    ASSERT_GE(PumpUntil(s(), [&] { return shown > 0; }), 0);
    EXPECT_FALSE(shownSongs.empty());
}

TEST_F(OnlineSearch, InstanceTextIsSplitAtCommas) {
    search().StartLoadInstanceUrl();
    ASSERT_GE(PumpUntil(s(), [&] { return !search().instanceUrls.empty(); }), 0);
    // Commas are the only separators, so the line break that ends the served text stays part of
    // the entry.
    EXPECT_EQ(search().instanceUrls, std::vector<std::string>{sim->Http() + "\n"});
    // From here on completion is read from the toast count: instanceUrls is still filled by the
    // first load, so waiting on it would end at once.
    search().extendInstanceUrl = sim->Http("/__status/404");
    uint64_t toasts = s().toast.ShownCount();
    search().StartLoadInstanceUrl();
    ASSERT_GE(PumpUntil(s(), [&] { return s().toast.ShownCount() > toasts; }), 0);
    EXPECT_TRUE(s().log.Contains("c8 "));
}

namespace {

// One row of the resolution table. The name becomes the suffix of the test's name, so it has to be
// unique and made of letters and digits.
struct Resolution {
    const char* name;
    const char* videoId;
    const char* mode;  // the sim's switches
    InvidiousMediaPlayer::ProxyVideoType proxy;
    // What is announced: the fixture's stream of this itag ("hls": the live playlist), proxied
    // through the instance or not; null itag: the resolution fails.
    const char* itag;
    // Not looked at when itag is null, because the test returns before it gets there.
    bool proxied;
};

class StreamRun : public VideoSim {
protected:
    InvidiousMediaPlayer& player() { return *s().invidiousMediaPlayer; }

    // Runs one resolution; the announced address or the failure.
    void Resolve(const std::string& id) {
        // Replaces the handler wired by the run, so a failure is kept here instead of reaching the
        // controller.
        player().links.errorOnPlay = [this](const std::string& e) { failure = e; };
        // This adds a listener on each call: a second Resolve() in the same test would record
        // every later address twice.
        player().OnUrlPrepared.Add([this](const std::string& url) { announced.push_back(url); });
        player().PlayInvidiousPlayer(id);
        // A failed ASSERT leaves only this helper. The calling test goes on and has to check the
        // outcome itself.
        ASSERT_GE(PumpUntil(s(), [&] { return !player().Resolving(); }), 0);
    }

    // Works out the expected address from the fixture the server answers with. Regular streams are
    // searched before adaptive ones and the first match wins. The playlist is stored as a path, so
    // the HTTP base goes in front of it. An itag found in neither list is reported as a test
    // failure and gives an empty address.
    std::string FixtureStream(const std::string& id, const std::string& itag) {
        json info = Fixture("videos/" + id + ".json");
        if (itag == "hls") return Served("{{http}}") + info["hlsUrl"].get<std::string>();
        for (const char* list : {"formatStreams", "adaptiveFormats"})
            for (const auto& f : info[list])
                if (f["itag"] == itag) return Served(f["url"]);
        ADD_FAILURE() << "no itag " << itag << " in " << id;
        return {};
    }

    std::vector<std::string> announced;
    std::optional<std::string> failure;
};

class StreamResolution : public StreamRun, public ::testing::WithParamInterface<Resolution> {};
using StreamPlayback = StreamRun;

}  // namespace

TEST_P(StreamResolution, AnnouncesTheChosenStream) {
    const Resolution& r = GetParam();
    sim->Control(std::string("mode=") + r.mode);
    player().ProxyVideo = r.proxy;
    Resolve(r.videoId);
    // An expected failure needs both signs: nothing announced and the handler called. An empty
    // list alone could also mean that the resolution ended silently.
    if (!r.itag) {
        EXPECT_TRUE(announced.empty());
        ASSERT_TRUE(failure.has_value());
        return;
    }
    ASSERT_FALSE(failure.has_value()) << *failure;
    ASSERT_EQ(announced.size(), 1u);
    std::string own = FixtureStream(r.videoId, r.itag);
    std::string expected = r.proxied ? InvidiousMediaPlayer::GetProxiedUrl(own, sim->Http()) : own;
    EXPECT_EQ(announced[0], expected);
    EXPECT_EQ(player().ReadyToPlayUrl, expected);
    // The expected address comes from the player's own GetProxiedUrl, so an error there would sit
    // on both sides of the comparison. The fixed prefix checks it independently.
    if (r.proxied) {
        EXPECT_EQ(expected.rfind(sim->Http("/videoplayback?"), 0), 0u) << expected;
    }
}

// The rows pair causes with outcomes. For dQ22Regular the proxied address is announced both when
// the stream answers 403 and when Always is set, while Never with the same 403 leaves nothing to
// announce. The lambda at the end turns each row's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, StreamResolution,
    ::testing::Values(
        Resolution{"Itag22Regular", "aBcDeFgHi06", "normal", InvidiousMediaPlayer::ProxyVideoType::OnlyIfNeeded, "22", false},
        Resolution{"Itag22Adaptive", "dQ22Adaptiv", "normal", InvidiousMediaPlayer::ProxyVideoType::OnlyIfNeeded, "22", false},
        Resolution{"LastRegular", "dQLastRegul", "normal", InvidiousMediaPlayer::ProxyVideoType::OnlyIfNeeded, "43", false},
        Resolution{"Live", "dQLiveNow01", "normal", InvidiousMediaPlayer::ProxyVideoType::OnlyIfNeeded, "hls", false},
        Resolution{"Refused403Proxied", "dQ22Regular", "stream-403", InvidiousMediaPlayer::ProxyVideoType::OnlyIfNeeded, "22", true},
        Resolution{"AlwaysProxied", "dQ22Regular", "normal", InvidiousMediaPlayer::ProxyVideoType::Always, "22", true},
        Resolution{"NeverWith403Fails", "dQ22Regular", "stream-403", InvidiousMediaPlayer::ProxyVideoType::Never, nullptr, false},
        Resolution{"NoFormatsFails", "dQNoFormats", "normal", InvidiousMediaPlayer::ProxyVideoType::OnlyIfNeeded, nullptr, false},
        Resolution{"UnknownVideoFails", "zzUnknown00", "normal", InvidiousMediaPlayer::ProxyVideoType::OnlyIfNeeded, nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamPlayback, FailureReachesTheControllersErrorHandler) {
    // The run's wiring: the controller's handler takes the failure and shows its toast.
    uint64_t toasts = s().toast.ShownCount();
    // Resolve() is not used here, because it would replace the very handler under test.
    player().PlayInvidiousPlayer("dQNoFormats");
    ASSERT_GE(PumpUntil(s(), [&] { return !player().Resolving(); }), 0);
    EXPECT_EQ(s().toast.ShownCount(), toasts + 1);
    EXPECT_EQ(s().gameManager->invidiousMediaPlayer, &player());
}

TEST_F(StreamPlayback, AlwaysProxiedIsNotProbed) {
    player().ProxyVideo = InvidiousMediaPlayer::ProxyVideoType::Always;
    Resolve("dQ22Regular");
    ASSERT_EQ(announced.size(), 1u);
    // A probe of the direct address would be recorded as a HEAD request, so none may appear.
    for (const auto& r : sim->Requests()) EXPECT_NE(r["method"], "HEAD") << r["target"];
}

// Player events are raised by hand to walk the candidate list. Resolving announces the direct
// address and leaves one candidate; OutputFailed does not touch it, LoadFailed announces it, and
// DecodeFailed finds the list empty.
TEST_F(StreamPlayback, PlayerErrorBeforeTheStartAnnouncesTheNextCandidateOnly) {
    Resolve("dQ22Regular");
    ASSERT_EQ(announced.size(), 1u);
    VideoPlayer& media = s().singPanelManager->mediaPlayer;
    EXPECT_EQ(player().PlayingVideoUrls().size(), 1u) << "the proxied address is left";
    media.Events.Invoke(media, VideoPlayer::EventType::Error, VideoPlayer::ErrorCode::OutputFailed);
    // If the event started no resolution, the condition already holds and this returns 0 without
    // running a frame.
    ASSERT_GE(PumpUntil(s(), [&] { return !player().Resolving(); }), 0);
    EXPECT_EQ(announced.size(), 1u) << "other error codes are not ours";
    media.Events.Invoke(media, VideoPlayer::EventType::Error, VideoPlayer::ErrorCode::LoadFailed);
    ASSERT_GE(PumpUntil(s(), [&] { return !player().Resolving(); }), 0);
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[1], InvidiousMediaPlayer::GetProxiedUrl(announced[0], sim->Http()));
    // None left: only the log line.
    media.Events.Invoke(media, VideoPlayer::EventType::Error, VideoPlayer::ErrorCode::DecodeFailed);
    ASSERT_GE(PumpUntil(s(), [&] { return !player().Resolving(); }), 0);
    EXPECT_EQ(announced.size(), 2u);
    EXPECT_TRUE(s().log.Contains("Error playing video dQ22Regular: DecodeFailed"));
    // Running out of candidates during playback is not reported through errorOnPlay, which
    // Resolve() redirected to this field.
    EXPECT_FALSE(failure.has_value());
}

TEST_F(StreamPlayback, PlayerErrorAfterTheStartIsNotRetried) {
    Resolve("dQ22Regular");
    VideoPlayer& media = s().singPanelManager->mediaPlayer;
    // Once Started has been seen, the same LoadFailed that moves on to the proxied address in the
    // test above leaves that candidate unused.
    media.Events.Invoke(media, VideoPlayer::EventType::Started, VideoPlayer::ErrorCode::None);
    media.Events.Invoke(media, VideoPlayer::EventType::Error, VideoPlayer::ErrorCode::LoadFailed);
    ASSERT_GE(PumpUntil(s(), [&] { return !player().Resolving(); }), 0);
    EXPECT_EQ(announced.size(), 1u);
    EXPECT_EQ(player().PlayingVideoUrls().size(), 1u);
}

// Unescaped, "../../instance.txt?x=1#y" would climb from /api/v1/videos/ to /api/instance.txt,
// with x=1 as a query and y lost as a fragment. Escaping "/", "?", "=" and "#" keeps the whole id
// as one segment.
TEST_F(StreamPlayback, VideoIdFromAPhoneStaysInItsPathSegment) {
    Resolve("../../instance.txt?x=1#y");
    EXPECT_TRUE(announced.empty());
    ASSERT_TRUE(failure.has_value());
    std::vector<std::string> targets;
    for (const auto& r : sim->Requests()) targets.push_back(r["target"]);
    // Exactly two requests: the instance list first, then the video. The failed lookup is not
    // repeated.
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0], "/instance.txt");
    EXPECT_EQ(targets[1], "/api/v1/videos/..%2F..%2Finstance.txt%3Fx%3D1%23y");
}

TEST_F(StreamPlayback, PublicInstancesAreTheUsableOnesInRegistryOrder) {
    // The task fills this object, so it has to outlive the task and is read only after Running()
    // turns false.
    WebOutcome<std::vector<InstanceInfo>> out;
    TaskHandle task = s().frame.Start(InvidiousApi::GetPublicInstances(CancellationToken::None(), out), "instances");
    ASSERT_GE(PumpUntil(s(), [&] { return !task.Running(); }), 0);
    ASSERT_TRUE(out.ok()) << out.error;
    ASSERT_EQ(out.value->size(), 2u);
    EXPECT_EQ((*out.value)[0].Uri, sim->Https());
    EXPECT_EQ((*out.value)[1].Uri, sim->Http());
    std::string target;
    // The loop ends with the target of the newest request.
    for (const auto& r : sim->Requests()) target = r["target"];
    EXPECT_EQ(target, "/instances.json?pretty=1&sort_by=type,users");
}

TEST_F(StreamPlayback, VideoDescriptionHasItsThumbnailsResolved) {
    WebOutcome<VideoInfo> out;
    TaskHandle task =
        s().frame.Start(InvidiousApi::GetVideoInfo(sim->Http(), "dQ22Regular", CancellationToken::None(), out), "info");
    ASSERT_GE(PumpUntil(s(), [&] { return !task.Running(); }), 0);
    ASSERT_TRUE(out.ok()) << out.error;
    EXPECT_EQ(out.value->ToString(), "VideoId: dQ22Regular, Title: 周杰倫 - 晴天 (官方MV)");
    ASSERT_EQ(out.value->VideoThumbnails.size(), 3u);
    // Thumbnail 0 lies under the instance address passed to GetVideoInfo and thumbnail 2 under the
    // stream server's, so the instance is not forced onto every address.
    EXPECT_EQ(out.value->VideoThumbnails[0].Url, sim->Http("/vi/dQ22Regular/maxres.jpg"));
    EXPECT_EQ(out.value->VideoThumbnails[2].Url, sim->Stream("/vi/dQ22Regular/mqdefault.jpg"));
}
