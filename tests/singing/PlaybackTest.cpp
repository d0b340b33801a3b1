/*
 * Checks how the game manager takes a song from start to end, using a fake video player, a fake
 * mixer and simulated time. A start opens the song's address, shows the loading overlay and begins
 * a five-second wait, after which the overlay goes, the video plays and the music fades in. Player
 * events, errors and stops then lead either to the head of the wait list or back to the browsing
 * screen. Time moves through run.Frames, so a delayed effect needs frames before it can be
 * checked. Two further fixtures cover starts routed over the network and online songs whose
 * address arrives later.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "FakeInvidiousPlayer.h"
#include "FakeSingNetwork.h"
#include "FakeWebApi.h"
#include "SingingRun.h"
#include "ui/kit/Selectable.h"
#include "catalogue/SongDataJson.h"

using namespace ktv;
using ktv::test::FakeInvidiousPlayer;
using ktv::test::FakeSingNetwork;
using ktv::test::FakeWebApi;
using ktv::test::SingingRun;
using EventType = VideoPlayer::EventType;
using ErrorCode = VideoPlayer::ErrorCode;

namespace {

// The member order matters: gm refers into run, so run has to be constructed first.
struct Playback : ::testing::Test {
    SingingRun run;
    GameManager& gm = run.gm();
    FakeWebApi web;
    SongRef a = SingingRun::Song("A1", "月亮代表我的心", "鄧麗君");
    SongRef b = SingingRun::Song("B2", "甜蜜蜜", "鄧麗君");
    SongRef c = SingingRun::Song("C3", "小城故事", "鄧麗君");
    int stops = 0;

    void SetUp() override {
        // SingingRun leaves webApi null; with the fake in place, error reports land in
        // web.feedback, where the tests can count and read them.
        gm.webApi = &web;
        gm.OnSingStop.Add([this] { ++stops; });
    }
    float MusicVol() const { return run.mixer->Value("MusicVol"); }
};

TEST_F(Playback, PrepareShowsTheSingingScreenWithTheLoadingCaption) {
    gm.StartSing(a);
    EXPECT_EQ(run.pdm().nowData, a);
    ASSERT_EQ(run.pdm().playedSongList.size(), 1u);
    EXPECT_EQ(run.pdm().playedSongList[0], a);
    EXPECT_TRUE(gm.SingCanvas.active);
    EXPECT_FALSE(gm.MainCanvas.active);
    EXPECT_FALSE(gm.mainCanvasG.interactable);
    EXPECT_TRUE(gm.loadScene.active);
    // The caption is title, two hyphens, singer and a line break. Nothing follows it here because
    // no other song is waiting.
    EXPECT_EQ(gm.loadingSongData, "月亮代表我的心--鄧麗君\n");
    EXPECT_TRUE(run.panel().backButton.IsSelected());
    EXPECT_EQ(run.notice().SongText(), "當前播放歌曲-月亮代表我的心，這是最後一首歌!");
    EXPECT_EQ(run.panel().soundButton.soundState, 1) << "a visit of the singing screen starts at state 1";
}

TEST_F(Playback, OpensAtOnceThenAfterFiveSecondsHidesTheOverlayPlaysAndFadesIn) {
    gm.StartSing(a);
    ASSERT_EQ(run.player->opened.size(), 1u);
    EXPECT_EQ(run.player->opened[0], SingingRun::Address(*a));
    // 20 * log10(0.5) is about -6.02 dB, the level the later fade must come back to.
    const float target = 20.0f * std::log10(0.5f);  // the settings' volume, applied by Init
    EXPECT_NEAR(MusicVol(), target, 1e-4);

    // 49 frames of 0.1 s stop one frame short of the five seconds, so the next single frame pins
    // down the moment playback begins.
    run.Frames(4.9);
    EXPECT_EQ(run.player->plays, 0);
    EXPECT_TRUE(gm.loadScene.active);

    run.Frames(0.1);  // t = 5 s
    EXPECT_FALSE(gm.loadScene.active);
    EXPECT_EQ(run.player->plays, 1);
    EXPECT_FLOAT_EQ(MusicVol(), -80.0f) << "the fade starts from silence";
    // The stored audio state is applied: one stereo track, state 1 = channel 1 everywhere.
    EXPECT_EQ(run.player->mode, AudioOutputMode::OneChannelToAll);
    // The mask has one bit per channel: channel 0 is 1, channel 1 is 2, and both together are 3.
    EXPECT_EQ(run.player->mask, 2);

    // Halfway through the one-second fade the level has to lie strictly between silence and the
    // target, which rules out a jump to either end.
    run.Frames(0.5);
    EXPECT_GT(MusicVol(), -80.0f);
    EXPECT_LT(MusicVol(), target);
    run.Frames(0.5);  // t = 6 s: faded in, and the task's last second is over
    EXPECT_NEAR(MusicVol(), target, 1e-4);
    EXPECT_FALSE(gm.PlayTaskRunning());
    EXPECT_EQ(run.player->plays, 1);
}

TEST_F(Playback, StoppingWithinTheWaitEndsTheTaskQuietly) {
    gm.StartSing(a);
    run.Frames(2);
    gm.StopSing();
    EXPECT_FALSE(gm.loadScene.active) << "no overlay is left over the browsing screen";
    // Counted after StopSing, so writes made by the stop itself don't matter; a higher count later
    // would mean the abandoned task had still started its fade.
    size_t writes = run.mixer->writes.size();
    run.player->ClearRecords();
    // Two seconds have already passed, so five more go well beyond the moment at which the
    // abandoned task would have played.
    run.Frames(5);
    EXPECT_EQ(run.player->plays, 0);
    EXPECT_EQ(run.mixer->writes.size(), writes) << "no fade on a song that is gone";
    EXPECT_FALSE(gm.PlayTaskRunning());
    EXPECT_FALSE(gm.SingCanvas.active);
}

// The same song is a case of its own: a task that compared just the current song with its own
// would not notice that it had been replaced by a restart of that song.
struct RestartRow {
    const char* name;
    bool sameSong;
};

class PlaybackRestart : public Playback, public ::testing::WithParamInterface<RestartRow> {};

TEST_P(PlaybackRestart, ASongStartedWithinTheWaitOwnsThePlayer) {
    gm.StartSing(a);
    // The first start would play at t = 5 and the second, made at t = 3, at t = 8. Checking at 5.5
    // and again at 8 shows that the old wait is dropped and a full new one is counted.
    run.Frames(3);
    SongRef second = GetParam().sameSong ? a : b;
    gm.StartSing(second);
    EXPECT_EQ(run.player->opened.back(), SingingRun::Address(*second));
    run.Frames(2.5);  // t = 5.5: the first task's moment has passed
    EXPECT_EQ(run.player->plays, 0);
    EXPECT_TRUE(gm.loadScene.active);
    run.Frames(2.5);  // t = 8 = 3 + 5
    EXPECT_EQ(run.player->plays, 1);
    EXPECT_FALSE(gm.loadScene.active);
}

// The lambda turns the row's name into the test name, so names must be unique and made of letters
// and digits for GoogleTest to accept them.
INSTANTIATE_TEST_SUITE_P(Rows, PlaybackRestart,
                         ::testing::Values(RestartRow{"AnotherSong", false}, RestartRow{"TheSameSongAgain", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Playback, FinishedWithSongsWaitingStartsTheHead) {
    gm.StartSing(a);
    run.Frames(6);
    run.pdm().AddSongToWaitListLocal(b);
    run.pdm().AddSongToWaitListLocal(c);
    // The wait list goes from b, c to just c, because b is taken off as it becomes the current
    // song. The played list grows from a to a, b, and OnSingStop does not fire between the two
    // songs.
    run.player->Fire(EventType::FinishedPlaying);
    EXPECT_EQ(run.pdm().nowData, b);
    EXPECT_EQ(run.player->opened.back(), SingingRun::Address(*b));
    ASSERT_EQ(run.pdm().waitSongList.size(), 1u);
    EXPECT_EQ(run.pdm().waitSongList[0], c);
    EXPECT_EQ(run.pdm().playedSongList.size(), 2u);
    EXPECT_TRUE(gm.SingCanvas.active);
    EXPECT_EQ(stops, 0);
}

TEST_F(Playback, FinishedWithNoneWaitingReturnsToTheBrowsingScreenAndItsFocus) {
    Selectable menuItem(run.s().focus, "menu");
    // Selected before StartSing, since the start moves the focus to the back button and the
    // earlier holder has to be remembered by then.
    menuItem.Select();
    gm.StartSing(a);
    run.Frames(6);
    run.player->Fire(EventType::FinishedPlaying);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(run.pdm().nowData, nullptr);
    EXPECT_TRUE(gm.MainCanvas.active);
    EXPECT_FALSE(gm.SingCanvas.active);
    EXPECT_TRUE(gm.mainCanvasG.interactable);
    // The records are not cleared in this test, so closes made before the finish may be included;
    // hence a lower bound and not an exact count.
    EXPECT_GE(run.player->closes, 1);
    EXPECT_FALSE(run.player->HasMedia());
    EXPECT_TRUE(menuItem.IsSelected()) << "the focus returns where it was before singing";
    EXPECT_FALSE(run.notice().backImage.active);
}

TEST_F(Playback, OtherPlayerEventsChangeNothing) {
    gm.StartSing(a);
    run.pdm().AddSongToWaitListLocal(b);
    // Neither event may advance the queue or send a report; those effects belong to the finish and
    // error events.
    for (EventType t : {EventType::ReadyToPlay, EventType::Started}) run.player->Fire(t);
    EXPECT_EQ(run.pdm().nowData, a);
    EXPECT_EQ(run.pdm().waitSongList.size(), 1u);
    EXPECT_TRUE(web.feedback.empty());
}

TEST_F(Playback, ErrorWithOneSongWaitingReportsOnceToastsOnceAndStartsIt) {
    gm.StartSing(a);
    run.Frames(6);
    run.pdm().AddSongToWaitListLocal(b);
    // A baseline is taken so that the check below measures the toasts caused by this one error.
    size_t toasts = run.Toasts();
    run.player->Fire(EventType::Error, ErrorCode::LoadFailed);
    run.Frames(1);
    ASSERT_EQ(web.feedback.size(), 1u);
    // The searched text ends in a backslash and the letter n, not a line break, so it matches the
    // escaped form of the report.
    EXPECT_NE(web.feedback[0].find("歌曲ID：A1\\n"), std::string::npos);
    EXPECT_NE(web.feedback[0].find("錯誤訊息：LoadFailed\\n"), std::string::npos);
    EXPECT_EQ(run.Toasts(), toasts + 1);
    EXPECT_EQ(run.ToastText(), GameManager::kPlayErrorToast);
    EXPECT_EQ(run.pdm().nowData, b);
    EXPECT_EQ(run.player->opened.back(), SingingRun::Address(*b));
    EXPECT_TRUE(run.pdm().waitSongList.empty());
}

TEST_F(Playback, ErrorWithNoneWaitingStops) {
    gm.StartSing(a);
    run.player->Fire(EventType::Error, ErrorCode::DecodeFailed);
    EXPECT_EQ(web.feedback.size(), 1u);
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(gm.SingCanvas.active);
}

TEST_F(Playback, ErrorWithNoCurrentSongIsLoggedAndNotReported) {
    // A song is left waiting on purpose: without a current song the error must not pull it off the
    // list and start it.
    run.pdm().AddSongToWaitListLocal(b);
    run.player->Fire(EventType::Error, ErrorCode::DecodeFailed);
    EXPECT_TRUE(web.feedback.empty());
    EXPECT_EQ(run.Toasts(), 0u);
    EXPECT_TRUE(run.s().log.Contains("Video error with no current song, not reported: DecodeFailed"));
    EXPECT_EQ(run.pdm().nowData, nullptr);
    EXPECT_EQ(run.pdm().waitSongList.size(), 1u) << "nothing was started";
}

// ErrorOnPlay differs from the player's own Error event: it shows another toast and sends no
// feedback, yet advances the queue in the same way. The first call moves from a to b, and the
// second finds the list empty and stops.
TEST_F(Playback, ErrorOnPlayToastsAndMovesOnWithoutAReport) {
    gm.StartSing(a);
    run.pdm().AddSongToWaitListLocal(b);
    gm.ErrorOnPlay("no stream");
    EXPECT_EQ(run.ToastText(), GameManager::kResolveErrorToast);
    EXPECT_TRUE(web.feedback.empty());
    EXPECT_EQ(run.pdm().nowData, b);
    gm.ErrorOnPlay("no stream");
    EXPECT_EQ(stops, 1) << "none waiting: singing stops";
}

TEST_F(Playback, StopSingClosesEverything) {
    gm.StartSing(a);
    gm.audioSource.clip = "jingle.ogg";
    gm.audioSource.Play();
    run.Frames(6);
    // Clearing here drops the calls made while starting the song, which is what allows exact
    // counts of one stop and one close below.
    run.player->ClearRecords();
    gm.StopSing();
    EXPECT_EQ(run.player->stops, 1);
    EXPECT_EQ(run.player->closes, 1);
    EXPECT_FALSE(gm.audioSource.isPlaying);
    // The clip is emptied as well as halted, so no old sound stays loaded in the audio source.
    EXPECT_TRUE(gm.audioSource.clip.empty());
    EXPECT_EQ(run.pdm().nowData, nullptr);
    EXPECT_TRUE(gm.MainCanvas.active);
    EXPECT_TRUE(gm.mainCanvasG.interactable);
    EXPECT_FALSE(gm.SingCanvas.active);
}

struct RouteRow {
    const char* name;
    bool host;
    bool joined;
    bool online;
};

// Uses its own run instead of the Playback fixture, because each row installs a network with
// different host and joined flags before the start.
class StartSingRoute : public ::testing::TestWithParam<RouteRow> {};

TEST_P(StartSingRoute, GoesToTheHostTheServerOrHere) {
    const RouteRow& r = GetParam();
    SingingRun run;
    FakeSingNetwork net;
    net.host = r.host;
    net.joined = r.joined;
    run.gm().singNetwork = &net;
    SongRef song = r.online ? SingingRun::OnlineSong("vid42") : SingingRun::Song("S42");
    run.gm().StartSing(song);
    if (r.host) {
        ASSERT_EQ(net.starSing.size(), 1u);
        EXPECT_EQ(net.starSing[0].isYoutube, r.online);
        // A catalogue song is sent as its bare id, here S42. An online song is sent as its whole
        // JSON, and the same text is kept in jsonData.
        if (r.online) {
            EXPECT_EQ(net.starSing[0].songDataID, SongDataToJson(*song));
            EXPECT_EQ(run.gm().jsonData, net.starSing[0].songDataID);
        } else {
            EXPECT_EQ(net.starSing[0].songDataID, "S42");
        }
    } else {
        EXPECT_TRUE(net.starSing.empty());
    }
    if (!r.host && r.joined) {
        // A joined device passes on the id alone and leaves its own current song unset.
        EXPECT_EQ(net.fromClient, std::vector<std::string>{song->id.str()});
    } else {
        EXPECT_TRUE(net.fromClient.empty());
    }
    // Even a host does not enter the singing screen within this call; it just sends the start out.
    // Without host or joined flag the song begins here.
    bool local = !r.host && !r.joined;
    EXPECT_EQ(run.gm().SingCanvas.active, local);
    EXPECT_EQ(run.pdm().nowData != nullptr, local);
}

INSTANTIATE_TEST_SUITE_P(Rows, StartSingRoute,
                         ::testing::Values(RouteRow{"HostCatalogue", true, false, false},
                                           RouteRow{"HostOnline", true, false, true},
                                           RouteRow{"JoinedCatalogue", false, true, false},
                                           RouteRow{"StandAlone", false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct OnlinePlayback : ::testing::Test {
    FakeInvidiousPlayer resolver;  // outlives the run that listens to it
    // Start is held back so that SetUp can install the resolver before the services start.
    SingingRun run{SingingRun::Config{.relay = false, .start = false}};
    void SetUp() override {
        run.gm().invidiousMediaPlayer = &resolver;
        run.s().Start();
    }
};

TEST_F(OnlinePlayback, ResolvesFirstThenOpensThePreparedAddress) {
    SongRef live = SingingRun::OnlineSong("live1", "Live", true);
    run.gm().StartSing(live);
    EXPECT_EQ(resolver.requested, std::vector<std::string>{"live1"});
    EXPECT_TRUE(run.panel().isLive);
    EXPECT_TRUE(run.player->opened.empty());
    // These two seconds are spent waiting for the address. The five-second wait begins when the
    // address arrives, so playback comes at t = 7 and not at t = 5.
    run.Frames(2);
    resolver.OnUrlPrepared.Invoke("http://127.0.0.1:9/live.m3u8");
    ASSERT_EQ(run.player->opened.size(), 1u);
    EXPECT_EQ(run.player->opened[0], "http://127.0.0.1:9/live.m3u8");
    run.Frames(4.9);
    EXPECT_EQ(run.player->plays, 0);
    run.Frames(0.1);
    EXPECT_EQ(run.player->plays, 1);
    // No relay: the online video keeps both channels and says so.
    EXPECT_EQ(run.player->mode, AudioOutputMode::ChannelsAsIs);
    EXPECT_EQ(run.player->mask, 3);
    EXPECT_EQ(run.ToastText(), SingPanelManager::kNoSwitchToast);
}

TEST_F(OnlinePlayback, AnErrorThrownByTheStartCallIsDropped) {
    // The exception must not leave StartSing. The singing screen and overlay stay up, and six
    // seconds later there is still nothing opened, as no address ever arrived.
    resolver.throwOnPlay = true;
    run.gm().StartSing(SingingRun::OnlineSong("v1"));
    EXPECT_TRUE(run.gm().loadScene.active);
    EXPECT_TRUE(run.gm().SingCanvas.active);
    run.Frames(6);
    EXPECT_TRUE(run.gm().loadScene.active) << "the overlay stays until a later event or StopSing";
    EXPECT_TRUE(run.player->opened.empty());
}

TEST_F(OnlinePlayback, AnAddressForNoSongIsNotOpened) {
    resolver.OnUrlPrepared.Invoke("http://127.0.0.1:9/late.m3u8");
    EXPECT_TRUE(run.player->opened.empty());
    run.gm().StartSing(SingingRun::Song("cat1"));
    // Removes the catalogue song's own opening, so an entry in opened afterwards could come just
    // from the late address.
    run.player->ClearRecords();
    resolver.OnUrlPrepared.Invoke("http://127.0.0.1:9/late.m3u8");
    EXPECT_TRUE(run.player->opened.empty()) << "a catalogue song is playing";
}

}  // namespace
