/*
 * Tests the scrolling notice strip and the advertising video. The strip alternates a pass with the
 * current song's text and a pass with one advertising line; a refresh restarts it from the song
 * pass, and a refresh without a song hides it. A fixed measurer and frame steps chosen by the
 * tests make each position and duration computable by hand. The video tests check that each
 * activation opens one of the clips and each deactivation stops the player.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "FakeWebApi.h"
#include "FakeVideoPlayer.h"
#include "SingingRun.h"
#include "singing/AdvertiseVideo.h"
#include "singing/TextMeasurer.h"

using namespace ktv;
using ktv::test::FakeVideoPlayer;
using ktv::test::FakeWebApi;
using ktv::test::SingingRun;

namespace {

// Ten units per code point, whatever the script.
class FakeMeasurer : public TextMeasurer {
public:
    float PreferredWidth(std::string_view text) const override {
        float n = 0;
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped, so a three-byte
        // Chinese character counts once, like a Latin letter.
        for (unsigned char c : text)
            if ((c & 0xC0) != 0x80) ++n;
        return 10 * n;
    }
};

// A strip 1000 units wide (left edge at -500), the label starting at x = 0.
struct Marquee : ::testing::Test {
    // Start is held back so that SetUp can first set the measurer, strip width, label position and
    // web API, which starting the manager relies on.
    SingingRun run{SingingRun::Config{.relay = false, .start = false}};
    NoticeManager& notice = run.notice();
    FakeWebApi web;
    SongRef a = SingingRun::Song("A", "A");
    SongRef b = SingingRun::Song("B", "B");

    void SetUp() override {
        notice.measurer = std::make_shared<FakeMeasurer>();
        notice.messageMaskWidth = 1000;
        notice.m_TxtMsg.localPosition = {0, 5, 0};
        notice.webApi = &web;
        run.s().Start();
    }
    void Play(const SongRef& now, std::vector<SongRef> waiting) {
        // The queue and the current song go in before the refresh, because the refresh builds the
        // text from both.
        run.pdm().waitSongList = std::move(waiting);
        run.pdm().nowData = now;
        notice.UpdateShowSongData();
    }
    float X() const { return notice.m_TxtMsg.localPosition.x; }
    // The label's text at the start of each pass over `seconds` of frames.
    std::vector<std::string> Passes(double seconds, double dt = 0.05) {
        // The first entry is the text already showing; later ones are added when TurnCount
        // changes. The frame step has to stay shorter than a pass, or a turn could be missed.
        std::vector<std::string> texts{notice.m_TxtMsg.text};
        int turn = notice.TurnCount();
        for (double t = 0; t + 1e-9 < seconds; t += dt) {
            run.frame().Update(dt);
            if (notice.TurnCount() != turn) {
                turn = notice.TurnCount();
                texts.push_back(notice.m_TxtMsg.text);
            }
        }
        return texts;
    }
};

TEST_F(Marquee, StartTakesTheStripAndAsksForAdvertising) {
    EXPECT_FLOAT_EQ(notice.maskLeftX, -500.0f);
    EXPECT_FLOAT_EQ(notice.pos.y, 5.0f);
    EXPECT_EQ(web.advertiseRequests, 1);
    EXPECT_FALSE(notice.Running()) << "nothing runs before the first refresh";
    EXPECT_FALSE(notice.backImage.active);
}

TEST_F(Marquee, SongTextNamesTheNextSongOrTheLastOne) {
    Play(a, {b});
    EXPECT_EQ(notice.m_TxtMsg.text, "當前播放歌曲-A，下一首-B");
    Play(a, {});
    EXPECT_EQ(notice.m_TxtMsg.text, "當前播放歌曲-A，這是最後一首歌!");
}

TEST_F(Marquee, TheSongPassRunsAtOneHundredUnitsASecond) {
    Play(a, {b});  // 14 code points: width 140
    const NoticeMessage& pass = notice.SongPass();
    EXPECT_FLOAT_EQ(pass.txtWidth, 140.0f);
    EXPECT_FLOAT_EQ(pass.beginX, 140.0f);
    // The pass ends with the label half its width beyond the left edge: -500 - 70 = -570. From 140
    // that is 710 units, or 7.1 s at 100 units a second.
    EXPECT_FLOAT_EQ(pass.tPosX, -570.0f);
    EXPECT_FLOAT_EQ(pass.duration, 7.1f);
    EXPECT_FLOAT_EQ(X(), 140.0f);
    EXPECT_FLOAT_EQ(notice.m_TxtMsg.localPosition.y, 5.0f);
    EXPECT_TRUE(notice.backImage.active);
    run.Frames(1.0);
    EXPECT_NEAR(X(), 40.0f, 1e-3);
    run.Frames(6.0);
    // After seven seconds the label is at 140 - 700 = -560, ten units short of its target, so this
    // is still the first turn.
    EXPECT_NEAR(X(), -560.0f, 1e-3);
    EXPECT_EQ(notice.TurnCount(), 1);
    run.Frames(0.1);  // t = 7.1: the next pass starts as this one arrives
    EXPECT_EQ(notice.TurnCount(), 2);
    EXPECT_NEAR(X(), 140.0f, 1e-3);
}

TEST_F(Marquee, AdvertisingLinesAlternateWithTheSongAtTwoHundredUnitsASecond) {
    web.advertiseCallback({"X", "YY", ""});
    ASSERT_EQ(notice.Advertises.size(), 3u);
    EXPECT_FLOAT_EQ(notice.Advertises[0].beginX, 505.0f);
    EXPECT_FLOAT_EQ(notice.Advertises[0].tPosX, -510.0f);
    EXPECT_FLOAT_EQ(notice.Advertises[0].duration, 1015.0f / 200.0f);
    // With no width the line still has the 1000 units of the strip to cross, and 1000 / 200 is 5
    // s.
    EXPECT_FLOAT_EQ(notice.Advertises[2].duration, 5.0f) << "an empty line is a blank interval";
    EXPECT_EQ(notice.m_TxtMsg.text, "") << "measuring leaves the label empty";

    Play(a, {});
    const std::string song = "當前播放歌曲-A，這是最後一首歌!";
    std::vector<std::string> passes = Passes(60);
    ASSERT_GE(passes.size(), 8u);
    passes.resize(8);
    // The song comes before each advertising line, the lines keep their order, the empty one takes
    // its turn too, and after the last the list starts over.
    EXPECT_EQ(passes, (std::vector<std::string>{song, "X", song, "YY", song, "", song, "X"}));

    // Speed of an advertising pass: restart, run the song pass out, then one second of X.
    Play(a, {});
    run.Frames(notice.SongPass().duration);
    ASSERT_EQ(notice.m_TxtMsg.text, "X");
    EXPECT_NEAR(X(), 505.0f, 1e-3);
    run.Frames(1.0);
    // One second at 200 units takes the label from 505 to 305.
    EXPECT_NEAR(X(), 305.0f, 0.5);
}

TEST_F(Marquee, NewAdvertisingLinesAreUsedFromTheNextTurnWithoutARestart) {
    Play(a, {});
    run.Frames(2);
    // The lines are replaced while the song pass is under way; that pass finishes, and the
    // following turn reads the new list.
    web.advertiseCallback({"Z"});
    EXPECT_EQ(notice.TurnCount(), 1) << "not restarted";
    std::vector<std::string> passes = Passes(notice.SongPass().duration);
    EXPECT_EQ(passes.back(), "Z");
}

TEST_F(Marquee, OrderingASongRestartsWithTheSongPassAndTheNewNextTitle) {
    web.advertiseCallback({"X"});
    Play(a, {});
    run.Frames(notice.SongPass().duration + 1.0);  // inside the advertising pass
    ASSERT_EQ(notice.m_TxtMsg.text, "X");
    // Adding a song refreshes the strip by itself, without a call to UpdateShowSongData here.
    run.pdm().AddSongToWaitListLocal(b);
    EXPECT_EQ(notice.TurnCount(), 1);
    EXPECT_EQ(notice.m_TxtMsg.text, "當前播放歌曲-A，下一首-B");
    EXPECT_FLOAT_EQ(X(), notice.SongPass().beginX);
    run.Frames(0.5);
    // Half a second at 100 units is 50. If the interrupted advertising tween still ran, it would
    // also write the position and spoil this value.
    EXPECT_NEAR(X(), notice.SongPass().beginX - 50.0f, 1e-3) << "the new pass wins over the old tween";
}

TEST_F(Marquee, WithNoSongTheRefreshHidesTheStripAtOnce) {
    Play(a, {});
    ASSERT_TRUE(notice.backImage.active);
    Play(nullptr, {});
    EXPECT_FALSE(notice.backImage.active);
    EXPECT_FALSE(notice.Running());
    EXPECT_EQ(notice.TurnCount(), 0);
    // The flags return to their idle state, so a later refresh with a song can start the strip
    // again.
    EXPECT_TRUE(notice.startScrolling);
    EXPECT_FALSE(notice.isScrolling);
}

TEST_F(Marquee, ASongThatEndsWithoutARefreshStopsAfterItsPass) {
    Play(a, {});
    run.Frames(1);
    // The song is cleared without a refresh. The loop notices that only when the current pass
    // ends, so the strip stays visible until then.
    run.pdm().nowData.reset();
    run.Frames(notice.SongPass().duration - 1.0);
    EXPECT_TRUE(notice.backImage.active) << "one frame after the loop ends";
    run.Frames(0.1);
    EXPECT_FALSE(notice.backImage.active);
    EXPECT_FALSE(notice.isScrolling);
    EXPECT_FALSE(notice.Running());
}

// StartSing and StopSing refresh the strip themselves, so playback code needs no extra call.
TEST_F(Marquee, SingingDrivesItThroughPlayback) {
    run.gm().StartSing(a);
    EXPECT_EQ(notice.m_TxtMsg.text, "當前播放歌曲-A，這是最後一首歌!");
    EXPECT_TRUE(notice.backImage.active);
    run.gm().StopSing();
    EXPECT_FALSE(notice.backImage.active);
}

TEST(MarqueeWithoutWebApi, RunsWithTheSongPassOnly) {
    SingingRun run;
    EXPECT_TRUE(run.s().log.Contains("No member web API in this build: the marquee runs without advertising lines"));
    run.pdm().nowData = SingingRun::Song("A", "A");
    run.notice().UpdateShowSongData();
    int turns = 0;
    // 400 frames make 40 s, long enough for several turns. Without advertising lines each song
    // pass is followed by another, so the text must not change in any frame.
    for (int i = 0; i < 400; ++i) {
        run.frame().Update(0.1);
        turns = run.notice().TurnCount();
        EXPECT_EQ(run.notice().m_TxtMsg.text, "當前播放歌曲-A，這是最後一首歌!");
    }
    EXPECT_GE(turns, 2);
}

TEST(AdvertiseVideoTest, EachActivationPreparesOneOfTheClipsAtRandom) {
    FakeVideoPlayer player;
    std::vector<std::string> clips{"ad/a.mp4", "ad/b.mp4", "ad/c.mp4"};
    // The fixed seed makes the sequence of clips repeatable from run to run.
    AdvertiseVideo view(player, clips, 12345);
    std::map<std::string, int> seen;
    for (int i = 0; i < 300; ++i) {
        view.OnEnable();
        ASSERT_EQ(player.opened.size(), static_cast<size_t>(i + 1));
        ++seen[player.opened.back()];
        view.OnDisable();
    }
    EXPECT_EQ(player.stops, 300);
    ASSERT_EQ(seen.size(), 3u);
    for (auto& [clip, n] : seen) {
        EXPECT_NE(std::find(clips.begin(), clips.end(), clip), clips.end()) << clip;
        // An even choice would give about 100 each; 60 is a loose lower bound that still catches a
        // clip that is hardly ever picked.
        EXPECT_GT(n, 60) << clip << ": far from a third of 300";
    }
}

TEST(AdvertiseVideoTest, NoClipsOpensNothing) {
    SingingRun run;  // for the log
    FakeVideoPlayer player;
    AdvertiseVideo view(player, {});
    // An empty list must not reach the random choice, which would have nothing to pick from; the
    // view logs a line and opens nothing.
    view.OnEnable();
    EXPECT_TRUE(player.opened.empty());
    EXPECT_TRUE(run.s().log.Contains("AdvertiseVideo: no clips to show"));
}

}  // namespace
