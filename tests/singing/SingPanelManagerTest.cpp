/*
 * Checks what the singing panel sends to the player, mixer, relay port and its own controls when
 * audio state, key, volume, position or overlay panels change. The tests call the panel directly
 * and then read what the fakes recorded. Rows of parameters cover the sound switching, pitch,
 * volume and network roles. Most of the work lies in the setup: the panel must have learnt the
 * track count from PlaySong before switching, and records are cleared so that earlier calls are
 * not counted. The remaining tests cover fades, seeking, skipping, the reset made by Init, and
 * which overlay is open and holds the focus.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "FakeSingNetwork.h"
#include "SingingRun.h"
#include "catalogue/BookHolderSong.h"
#include "catalogue/SongDataManager.h"
#include "devices/SerialProtManager.h"

using namespace ktv;
using ktv::test::FakeSingNetwork;
using ktv::test::SingingRun;

namespace {

// The frame expected on the relay port: None means nothing is written, On the Open1stHex command
// and Off the Close1stHex command.
enum class Relay { None, On, Off };

// The fields up to state are the input; mode, mask, track, toast and frame are the expected
// outcome. An empty track means that no selection call may be made at all, not that track 0 is
// chosen.
struct SwitchRow {
    const char* name;
    bool online;
    bool relay;
    int tracks;
    int state;
    AudioOutputMode mode;
    int mask;
    std::optional<int> track;  // the track made active, if any
    bool toast;
    Relay frame;
};

class SwitchAudioSource : public ::testing::TestWithParam<SwitchRow> {};

TEST_P(SwitchAudioSource, OutputTrackRelayAndToast) {
    const SwitchRow& r = GetParam();
    SingingRun run(SingingRun::Config{.relay = r.relay});
    // The current song is set directly instead of through StartSing, so no loading wait or fade
    // runs alongside the switch.
    run.pdm().nowData = r.online ? SingingRun::OnlineSong("v") : SingingRun::Song("c");
    run.player->OpenMedia("http://cdn.test/video/c.mp4");
    run.player->trackCount = r.tracks;
    run.player->activeTrack = 0;
    run.panel().PlaySong();  // takes the track count
    // PlaySong can itself set the output and write to the relay, so both records are emptied
    // before the call under test.
    run.player->ClearRecords();
    if (run.serial) run.serial->frames.clear();
    size_t toasts = run.Toasts();

    run.panel().SwitchAudioSource(r.state);

    EXPECT_EQ(run.player->mode, r.mode);
    EXPECT_EQ(run.player->mask, r.mask);
    // Comparing the whole list also catches a needless second selection, which a look at the
    // active track would miss.
    EXPECT_EQ(run.player->trackSelections, r.track ? std::vector<int>{*r.track} : std::vector<int>{});
    EXPECT_EQ(run.Toasts(), toasts + (r.toast ? 1 : 0));
    if (r.toast) {
        EXPECT_EQ(run.ToastText(), SingPanelManager::kNoSwitchToast);
    }
    if (r.frame == Relay::None) {
        EXPECT_TRUE(!run.serial || run.serial->frames.empty());
    } else {
        ASSERT_TRUE(run.serial);
        ASSERT_EQ(run.serial->frames.size(), 1u);
        // The expected bytes are built with the same hex conversion as the device code, so this
        // checks which command is chosen and not how it is encoded.
        auto expected = SerialProtManager::strToToHexByte(r.frame == Relay::On ? SerialProtManager::Open1stHex
                                                                               : SerialProtManager::Close1stHex);
        EXPECT_EQ(run.serial->frames[0], expected);
    }
}

// With one track the state picks a channel: state 0 gives mask 1 and state 1 gives mask 2. With
// two tracks it picks a track and keeps both channels, mask 3; state 2 has no such track, so the
// current one stays. Online songs also keep both channels and leave the switch to the relay, or
// show a toast if there is none. For a catalogue song the relay stays in its state 0 position even
// when the state is 1.
INSTANTIATE_TEST_SUITE_P(
    Rows, SwitchAudioSource,
    ::testing::Values(
        SwitchRow{"OnlineWithoutRelayToasts", true, false, 1, 0, AudioOutputMode::ChannelsAsIs, 3, {}, true, Relay::None},
        SwitchRow{"OnlineRelayState0", true, true, 1, 0, AudioOutputMode::ChannelsAsIs, 3, {}, false, Relay::On},
        SwitchRow{"OnlineRelayState1", true, true, 1, 1, AudioOutputMode::ChannelsAsIs, 3, {}, false, Relay::Off},
        SwitchRow{"StereoState0LeftEverywhere", false, false, 1, 0, AudioOutputMode::OneChannelToAll, 1, {}, false,
                  Relay::None},
        SwitchRow{"StereoState1RightEverywhere", false, false, 1, 1, AudioOutputMode::OneChannelToAll, 2, {}, false,
                  Relay::None},
        SwitchRow{"TwoTracksState0", false, false, 2, 0, AudioOutputMode::ChannelsAsIs, 3, 0, false, Relay::None},
        SwitchRow{"TwoTracksState1", false, false, 2, 1, AudioOutputMode::ChannelsAsIs, 3, 1, false, Relay::None},
        SwitchRow{"TwoTracksMissingPositionKeepsTheTrack", false, false, 2, 2, AudioOutputMode::ChannelsAsIs, 3, {},
                  false, Relay::None},
        SwitchRow{"CatalogueRelayAlwaysState0", false, true, 1, 1, AudioOutputMode::OneChannelToAll, 2, {}, false,
                  Relay::On}),
    [](const auto& info) { return std::string(info.param.name); });

struct PitchRow {
    const char* name;
    float semitones;
};

class PitchRatio : public ::testing::TestWithParam<PitchRow> {};

// The shift is given in semitones and the mixer takes a frequency ratio: +7 gives about 1.4983 and
// -5 about 0.7492. The tolerance leaves room for single-precision arithmetic.
TEST_P(PitchRatio, IsTheSemitoneRatioToThePower) {
    SingingRun run;
    float s = GetParam().semitones;
    run.panel().PitchAdjust(s);
    EXPECT_FLOAT_EQ(run.panel().pitch, s);
    EXPECT_NEAR(run.mixer->Value("pitchShifterValue"), std::pow(2.0, s / 12.0), 2e-6);
}

INSTANTIATE_TEST_SUITE_P(Rows, PitchRatio,
                         ::testing::Values(PitchRow{"Up7", 7}, PitchRow{"Down5", -5}, PitchRow{"Fraction", 2.6f},
                                           PitchRow{"None", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The 32-bit semitone ratio to the 12th power is 2.0000012: two to float precision.
TEST(PitchAdjust, AnOctaveUpAndDownAreTwoAndAHalf) {
    SingingRun run;
    run.panel().PitchAdjust(12);
    EXPECT_NEAR(run.mixer->Value("pitchShifterValue"), 2.0f, 2e-6);
    // The argument is the absolute key, not a change to it: -12 applied on top of +12 would end at
    // a ratio of 1, not 0.5.
    run.panel().PitchAdjust(-12);
    EXPECT_NEAR(run.mixer->Value("pitchShifterValue"), 0.5f, 1e-6);
}

TEST(PitchAdjust, KeyStepsBeyondTwelveStayAtTwelveAndDriveIndicatorAndMixer) {
    SingingRun run;
    SingPanelManager& p = run.panel();
    p.Init();
    // More presses than the range allows: the value stops at 12 instead of running on, and the
    // mixer ratio stays at 2.
    for (int i = 0; i < 14; ++i) p.pitchController.AdjValue(true);
    EXPECT_FLOAT_EQ(p.pitchController.value, 12.0f);
    EXPECT_EQ(p.pitchController.valueText, "12");
    EXPECT_EQ(p.pitchShower.pitchText, "+12");
    EXPECT_TRUE(p.pitchShower.backImage.active);
    EXPECT_NEAR(run.mixer->Value("pitchShifterValue"), 2.0f, 2e-6);
    // Going from 12 to -12 takes 24 semitones, so the extra presses test the lower limit too. The
    // presses beyond +12 must not have been stored, or the way down would be longer.
    for (int i = 0; i < 30; ++i) p.pitchController.AdjValue(false);
    EXPECT_FLOAT_EQ(p.pitchController.value, -12.0f);
    EXPECT_EQ(p.pitchShower.pitchText, "-12");
    EXPECT_NEAR(run.mixer->Value("pitchShifterValue"), 0.5f, 1e-6);
}

// The level is 20 * log10(volume): 0.5 gives -6.02 dB and 0.0001 gives -80 dB. Zero has no finite
// logarithm, so it is expected at the same -80 dB floor.
struct VolumeRow {
    const char* name;
    float volume;
    float db;
};

class SoundAdjustDb : public ::testing::TestWithParam<VolumeRow> {};

TEST_P(SoundAdjustDb, SetsMusicVolAndTheSettings) {
    SingingRun run;
    const VolumeRow& r = GetParam();
    run.panel().SoundAdjust(r.volume);
    EXPECT_NEAR(run.mixer->Value("MusicVol"), r.db, 0.01);
    // The volume is stored in the settings as the linear value, not in decibels, which is what
    // lets a later Init apply it again.
    EXPECT_FLOAT_EQ(run.pdm().m_settingData.soundValue, r.volume);
    EXPECT_FLOAT_EQ(run.panel().soundVolume, r.volume);
}

INSTANTIATE_TEST_SUITE_P(Rows, SoundAdjustDb,
                         ::testing::Values(VolumeRow{"Full", 1.0f, 0.0f}, VolumeRow{"Half", 0.5f, -6.0206f},
                                           VolumeRow{"FiftyFivePercentStep", 0.550045f, -5.1917f},
                                           VolumeRow{"BottomStep", 0.0001f, -80.0f},
                                           VolumeRow{"ZeroFromTheSliderIsSilence", 0.0f, -80.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FadeInVolume, RisesFromSilenceToTheLevelOnAQuadraticInOutCurve) {
    SingingRun run;
    // The fade takes its end level from the mixer's present value, so this has to be set before
    // the call. The records are then cleared to leave just the fade's own writes.
    run.mixer->values["MusicVol"] = -6.0f;
    run.mixer->writes.clear();
    run.panel().FadeInVolume(1.0f);
    // Quarter-second frames make each step easy to compute: at t = 0.25 the level is -80 + 74 *
    // 0.125 = -70.75, and at t = 0.75 it is -80 + 74 * 0.875 = -15.25.
    run.Frames(1.0, 0.25);
    // -80 + 74 * ease(t): ease(0.25) = 0.125, ease(0.5) = 0.5, ease(0.75) = 0.875.
    std::vector<float> expected{-80.0f, -80.0f, -70.75f, -43.0f, -15.25f, -6.0f};
    std::vector<float> got = run.mixer->Writes("MusicVol");
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-4) << i;
    run.Frames(1.0, 0.25);
    EXPECT_EQ(run.mixer->Writes("MusicVol").size(), expected.size()) << "the fade has ended";
}

// No write at all is expected, not even the opening -80 dB: with no known level to return to,
// silencing the music would leave it silent.
TEST(FadeInVolume, AnUnreadableLevelIsLoggedAndSkipsTheFade) {
    SingingRun run;
    run.mixer->readable = false;
    run.mixer->writes.clear();
    run.panel().FadeInVolume(1.0f);
    run.Frames(1.0);
    EXPECT_TRUE(run.s().log.Contains("Failed to get the current value for parameter"));
    EXPECT_TRUE(run.mixer->writes.empty());
}

// StandAlone has a network object too, but with both flags false, so the rows separate being a
// host from merely having a network.
struct EchoRow {
    const char* name;
    bool host;
    bool joined;
};

class HostEcho : public ::testing::TestWithParam<EchoRow> {};

TEST_P(HostEcho, OnlyAHostShowsRemoteChangesAndPublishesOneSnapshotEach) {
    const EchoRow& r = GetParam();
    SingingRun run;
    FakeSingNetwork net;
    net.host = r.host;
    net.joined = r.joined;
    run.gm().singNetwork = &net;
    SingPanelManager& p = run.panel();
    std::vector<UIStateData> snapshots;
    p.RegistEvent([&](UIStateData d) { snapshots.push_back(d); });
    int pitchEvents = 0, soundEvents = 0, toggles = 0;
    // The controls' own events are counted because an echo must move a control without firing
    // them; otherwise a remote change would look like a local one and could be sent out again.
    p.pitchController.OnValueChange.Add([&](float) { ++pitchEvents; });
    p.soundController.OnSoundValueChange.Add([&](float) { ++soundEvents; });
    p.soundButton.OnToggle.Add([&](int) { ++toggles; });
    p.playPause.OnToggle.Add([&](int) { ++toggles; });

    p.PitchAdjustRemote(2.6f);
    p.SoundAdjustRemote(0.3f);
    p.SwitchSongPlayState(1);
    p.SwitchAudioSource(0);
    p.PitchAdjustRemote(-2.6f);

    EXPECT_EQ(pitchEvents + soundEvents + toggles, 0) << "echoes fire no control event";
    EXPECT_EQ(run.player->pauses, 1) << "the command itself is carried out everywhere";
    // The last command was -2.6, so the ratio is about 0.861. The mixer gets the exact fraction,
    // although the snapshot carries a whole number.
    EXPECT_FLOAT_EQ(run.mixer->Value("pitchShifterValue"), std::pow(1.0594631f, -2.6f));
    // Without the host role the commands still take effect on player and mixer, but the controls
    // keep their starting values and no snapshot is published.
    if (!r.host) {
        EXPECT_TRUE(snapshots.empty());
        EXPECT_FLOAT_EQ(p.pitchController.slider, 0.0f);
        EXPECT_EQ(p.playPause.soundState, 0);
        return;
    }
    ASSERT_EQ(snapshots.size(), 5u);
    EXPECT_EQ(snapshots[0].pitch, 2) << "truncated toward zero";
    EXPECT_FLOAT_EQ(snapshots[1].soundVolume, 0.3f);
    EXPECT_EQ(snapshots[2].playState, 1);
    EXPECT_EQ(snapshots[3].soundState, 0);
    // A snapshot holds the whole state and not just what changed: audio state 0, play state 1, key
    // -2.6 cut to -2, and the volume 0.3 set three commands earlier.
    EXPECT_EQ(snapshots[4], (UIStateData{0, 1, -2, 0.3f}));
    EXPECT_FLOAT_EQ(p.pitchController.slider, -2.6f);
    EXPECT_EQ(p.pitchController.valueText, "-2.6");
    EXPECT_FLOAT_EQ(p.soundController.slider, 0.3f);
    EXPECT_EQ(p.soundController.valueText, "30%");
    EXPECT_EQ(p.playPause.buttonImage, p.playPause.switchSprites[1]);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostEcho,
                         ::testing::Values(EchoRow{"Host", true, false}, EchoRow{"Joined", false, true},
                                           EchoRow{"StandAlone", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReplayAndSeek, LiveStreamsJumpToTheLiveEdge) {
    SingingRun run;
    SingPanelManager& p = run.panel();
    run.player->OpenMedia("http://127.0.0.1:9/live.m3u8");
    run.player->live = true;
    // The flag is set by hand because no song is started here; the panel and the fake player both
    // have to count as live.
    p.isLive = true;
    // Replay, a jump to a percentage and a pointer press each become one seek to the live edge,
    // three in all. The requested position is ignored.
    p.ReplaySong();
    p.videoProgressBar.SkipToPercent(0.4f);
    p.videoProgressBar.OnPointer(30.0f, 0.0f, 100.0f);
    EXPECT_EQ(run.player->liveSeeks, 3);
    EXPECT_TRUE(run.player->seeks.empty());
}

TEST(ReplayAndSeek, OtherVideosSeekWithinTheTimeline) {
    SingingRun run;
    SingPanelManager& p = run.panel();
    run.player->OpenMedia("http://cdn.test/video/a.mp4");
    run.player->range = {10, 200};
    p.ReplaySong();
    ASSERT_EQ(run.player->seeks.size(), 1u);
    EXPECT_DOUBLE_EQ(run.player->seeks[0], 0.0);
    EXPECT_EQ(run.player->plays, 1);
    p.videoProgressBar.SkipToPercent(0.4f);
    // The range is a start and a length: 10 + 0.4 * 200 = 90. Reading 200 as the end would give
    // 86.
    EXPECT_NEAR(run.player->seeks.back(), 90.0, 1e-4);
    EXPECT_EQ(run.player->liveSeeks, 0);
}

TEST(SkipSong, WithASongWaitingStopsThisVideoAndStartsTheNext) {
    SingingRun run;
    run.gm().StartSing(SingingRun::Song("A"));
    SongRef next = SingingRun::Song("B");
    run.pdm().AddSongToWaitListLocal(next);
    // Drops the first song's start, so the two stops, one close and one opening below all come
    // from the skip.
    run.player->ClearRecords();
    run.panel().StopSing();
    EXPECT_EQ(run.player->stops, 2) << "the skip, then the next song's start";
    EXPECT_EQ(run.player->closes, 1);
    EXPECT_EQ(run.pdm().nowData, next);
    EXPECT_EQ(run.player->opened, std::vector<std::string>{SingingRun::Address(*next)});
    EXPECT_TRUE(run.gm().SingCanvas.active);
}

TEST(SkipSong, WithNoneWaitingLeavesTheSingingScreen) {
    SingingRun run;
    run.gm().StartSing(SingingRun::Song("A"));
    // The panel's StopSing acts as a skip; with an empty wait list it ends in the same place as
    // stopping altogether.
    run.panel().StopSing();
    EXPECT_FALSE(run.gm().SingCanvas.active);
    EXPECT_TRUE(run.gm().MainCanvas.active);
    EXPECT_EQ(run.pdm().nowData, nullptr);
}

TEST(SingPanelInit, ResetsEverySongAndTakesTheSettings) {
    SingingRun run;
    SingPanelManager& p = run.panel();
    run.pdm().links.setQrState(false);  // what a saved QR setting does at start
    run.pdm().m_settingData.soundValue = 0.8f;
    // Every part that Init must reset is first moved away from its default, since a check on an
    // untouched panel would pass even if Init did nothing.
    p.pitchController.AdjValue(true);
    p.playPause.UpdateState(1);
    p.OpenSubWaitList();
    run.gm().SingCanvas.SetActive(true);
    p.controllBar.OpenPanel();

    p.Init();
    EXPECT_FLOAT_EQ(p.pitchController.value, 0.0f);
    EXPECT_EQ(p.pitchController.valueText, "0");
    EXPECT_EQ(p.pitchShower.pitchText, "");
    EXPECT_FALSE(p.pitchShower.backImage.active);
    EXPECT_FLOAT_EQ(run.mixer->Value("pitchShifterValue"), 1.0f);
    EXPECT_EQ(p.soundController.Pct, 80);
    EXPECT_EQ(p.soundController.valueText, "80%");
    // Volume is the exception to the reset: it comes from the settings, so 0.8 gives about -1.94
    // dB.
    EXPECT_NEAR(run.mixer->Value("MusicVol"), 20.0f * std::log10(0.8f), 1e-4);
    EXPECT_EQ(p.playPause.soundState, 0);
    EXPECT_FALSE(p.subWaitPanel.active);
    EXPECT_FALSE(p.controllBar.nowShow);
    EXPECT_TRUE(p.Logo.active);
    EXPECT_FALSE(p.QR.active);
    // The QR code's visibility is a kept choice, not a default: Init left it hidden above and
    // shows it once the state has been turned on.
    p.SetQrState(true);
    p.Init();
    EXPECT_TRUE(p.QR.active);
}

TEST(SingPanelInit, EnablingTheScreenSetsAudioStateOneWithoutSwitching) {
    SingingRun run;
    SingPanelManager& p = run.panel();
    p.soundButton.UpdateState(0);
    // Clears output calls made so far, so the empty list below shows that OnEnable changes the
    // button's state without touching the player's audio.
    run.player->ClearRecords();
    p.OnEnable();
    EXPECT_EQ(p.soundButton.soundState, 1);
    EXPECT_TRUE(run.player->outputs.empty());
}

TEST(OverlayPanels, OneAtATimeAndTheKeyPanelTakesTheFocus) {
    SingingRun run;
    SingPanelManager& p = run.panel();
    int orderInits = 0;
    // The order panel is filled through this callback, so counting its calls shows that opening
    // the panel asks for its content once.
    p.subOrderInit = [&] { ++orderInits; };
    p.OpenSubWaitList();
    EXPECT_TRUE(p.subWaitPanel.active);
    EXPECT_FALSE(p.Logo.active);
    p.OpenSubOrderPanel();
    EXPECT_EQ(orderInits, 1);
    EXPECT_TRUE(p.subOrderRoot.active);
    EXPECT_FALSE(p.subWaitPanel.active);
    p.backButton.Select();
    // The setter is told where the focus goes when the key panel closes. The second
    // PitchPanelSwitch then hides the panel and selects the back button again.
    p.pitchController.setter.SetBackSelect(&p.backButton);
    p.PitchPanelSwitch();
    EXPECT_TRUE(p.pitchPanel.active);
    EXPECT_FALSE(p.subOrderRoot.active);
    EXPECT_TRUE(p.pitchController.plusButton.IsSelected());
    p.PitchPanelSwitch();
    EXPECT_FALSE(p.pitchPanel.active);
    EXPECT_TRUE(p.backButton.IsSelected());
}

TEST(OverlayPanels, CategoryListIsFilledFromTheCatalogue) {
    SingingRun run;
    BookHolderSong asset;
    // Two of the three songs share a singer, so the filter has to leave out the one in the middle
    // and keep the others in catalogue order, ids 1 and 3.
    for (auto [id, singer] : {std::pair{"1", "周杰倫"}, std::pair{"2", "蔡依林"}, std::pair{"3", "周杰倫"}}) {
        auto s = SingingRun::Song(id, std::string("歌") + id, singer);
        s->add_date = "2024/5/1";
        asset.songDatas.push_back(s);
    }
    run.s().songDataManager->LoadDataFromAsset(&asset);
    SortData entry;
    entry.sortType = SortType::Singer;
    entry.targetValue = "周杰倫";
    run.panel().OpenSubSortList(entry);
    EXPECT_TRUE(run.panel().subSortSongPanel.active);
    EXPECT_EQ(run.panel().subSortSongTitle, "周杰倫-篩選結果");
    ASSERT_EQ(run.panel().subSortSongs.size(), 2u);
    EXPECT_EQ(run.panel().subSortSongs[0]->id, "1");
    EXPECT_EQ(run.panel().subSortSongs[1]->id, "3");
}

}  // namespace
