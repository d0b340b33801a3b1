/*
 * Checks the controls of the singing screen: the pitch display, the pitch and sound panels, the
 * toggle button, the video progress bar and the control bar that hides itself. Value controls are
 * driven directly and their events collected, so the tests can tell a user's change, which fires,
 * from an outside update, which stays silent. The progress bar and the control bar live inside a
 * SingingRun, whose frames bring them keys and time. Seeks end in the fake player or, once a
 * network link is set, in the fake network.
 */
#include <gtest/gtest.h>

#include "FakeQueueLink.h"
#include "FakeSingNetwork.h"
#include "SingingRun.h"
#include "ui/kit/FocusModel.h"

using namespace ktv;
using ktv::test::FakeQueueLink;
using ktv::test::FakeSingNetwork;
using ktv::test::SingingRun;

namespace {

// The name becomes the suffix of the generated test name, so it has to be unique and made of
// letters, digits or underscores.
struct ShowerRow {
    const char* name;
    float pitch;
    const char* text;
    bool background;
};

class PitchShowerText : public ::testing::TestWithParam<ShowerRow> {};

TEST_P(PitchShowerText, SignedKeyOrNothing) {
    const ShowerRow& r = GetParam();
    PitchShower shower;
    shower.SetPitchText(r.pitch);
    EXPECT_EQ(shower.pitchText, r.text);
    EXPECT_EQ(shower.backImage.active, r.background);
}

INSTANTIATE_TEST_SUITE_P(Rows, PitchShowerText,
                         ::testing::Values(ShowerRow{"Zero", 0, "", false}, ShowerRow{"Up", 3, "+3", true},
                                           ShowerRow{"Down", -5, "-5", true}, ShowerRow{"Top", 12, "+12", true},
                                           ShowerRow{"FromTheSlider", 2.5f, "+2.5", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PitchPanelTest, StepsClampSliderDoesNotAndEchoIsSilent) {
    FocusModel focus;
    PitchPanel panel(focus, "test");
    std::vector<float> events;
    panel.OnValueChange.Add([&](float v) { events.push_back(v); });
    panel.Init();
    panel.AdjValue(false);
    EXPECT_EQ(panel.valueText, "-1");
    EXPECT_FLOAT_EQ(panel.slider, -1.0f);
    panel.AdjValueBySlider(15.5f);
    EXPECT_EQ(panel.valueText, "15.5");
    // The slider let 15.5 through unchanged. A step adds 1, giving 16.5, and only then is the
    // result cut to 12.
    panel.AdjValue(true);
    EXPECT_FLOAT_EQ(panel.value, 12.0f) << "a step brings a slider value back into range";
    panel.UpdatePitchValue(-4);
    EXPECT_EQ(panel.valueText, "-4");
    EXPECT_FLOAT_EQ(panel.slider, -4.0f);
    // Init reports 0, then both steps and the slider report once each. The -4 is absent because
    // UpdatePitchValue changes the text and slider without firing.
    EXPECT_EQ(events, (std::vector<float>{0, -1, 15.5f, 12}));
}

struct StepRow {
    const char* name;
    float soundValue;  // the settings' volume the panel opens with
    int upSteps;       // negative: down
    int pct;
    // After a step the volume is 0.0001 + 0.9999 * pct / 100: 55% gives 0.0001 + 0.549945 =
    // 0.550045, and 0% gives 0.0001 instead of 0. Without a step the opening volume is kept as
    // given, such as 0.333.
    float value;
    const char* text;
};

class SoundPanelSteps : public ::testing::TestWithParam<StepRow> {};

TEST_P(SoundPanelSteps, FivePercentStepsMapOntoTheVolume) {
    const StepRow& r = GetParam();
    SoundPanel panel;
    std::vector<float> events;
    panel.OnSoundValueChange.Add([&](float v) { events.push_back(v); });
    panel.Init(r.soundValue);
    for (int i = 0; i < std::abs(r.upSteps); ++i) panel.AdjValue(r.upSteps > 0);
    EXPECT_EQ(panel.Pct, r.pct);
    EXPECT_NEAR(panel.value, r.value, 1e-6);
    EXPECT_FLOAT_EQ(panel.slider, panel.value);
    EXPECT_EQ(panel.valueText, r.text);
    // Opening the panel fires once, and a step that hits a limit still fires: six steps up from
    // 90% make seven events.
    EXPECT_EQ(events.size(), 1u + std::abs(r.upSteps));
    EXPECT_FLOAT_EQ(events.back(), panel.value);
}

// An opening volume of 0 turns into 50%, whereas stepping down to 0% ends at 0.0001, so the two
// cases stay distinct.
INSTANTIATE_TEST_SUITE_P(Rows, SoundPanelSteps,
                         ::testing::Values(StepRow{"UnsetOpensAtHalf", 0.0f, 0, 50, 0.5f, "50%"},
                                           StepRow{"HalfOneUp", 0.5f, 1, 55, 0.550045f, "55%"},
                                           StepRow{"DownToZero", 0.5f, -10, 0, 0.0001f, "0%"},
                                           StepRow{"BelowZeroStaysAtZero", 0.1f, -5, 0, 0.0001f, "0%"},
                                           StepRow{"UpToFull", 0.9f, 2, 100, 1.0f, "100%"},
                                           StepRow{"AboveFullStaysFull", 0.9f, 6, 100, 1.0f, "100%"},
                                           StepRow{"SettingsValueTruncatesToPercent", 0.333f, 0, 33, 0.333f, "33%"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SoundPanelTest, SliderLeavesTheStepPercentageWhereItWas) {
    SoundPanel panel;
    panel.Init(0.5f);
    // The text cuts the fraction off instead of rounding, so 0.876 reads 87%. Steps count from
    // Pct, which the slider leaves at 50, so the next step up gives 55 and not 92.
    panel.AdjValueBySlider(0.876f);
    EXPECT_EQ(panel.valueText, "87%");
    EXPECT_EQ(panel.Pct, 50);
    panel.AdjValue(true);
    EXPECT_EQ(panel.valueText, "55%");
    EXPECT_NEAR(panel.value, 0.550045f, 1e-6);
    int events = 0;
    panel.OnSoundValueChange.Add([&](float) { ++events; });
    panel.UpdateSoundValue(0.2f);
    EXPECT_EQ(panel.valueText, "20%");
    EXPECT_EQ(events, 0);
}

TEST(ToggleButtonTest, ClickFlipsAndFiresUpdateStateIsSilent) {
    FocusModel focus;
    SoundButton button(focus, "test");
    std::vector<int> seen;
    button.OnToggle.Add([&](int s) { seen.push_back(s); });
    button.OnClick();
    EXPECT_EQ(button.soundState, 1);
    EXPECT_EQ(button.buttonImage, button.switchSprites[1]);
    button.OnClick();
    button.UpdateState(1);
    button.Set(1);
    // The clicks report 1 and 0, UpdateState(1) adds nothing, and Set(1) reports 1 although the
    // state is already 1.
    EXPECT_EQ(seen, (std::vector<int>{1, 0, 1}));
}

struct ProgressBar : ::testing::Test {
    SingingRun run;
    // Both references point into run, so run has to stay declared before them.
    SingPanelManager& p = run.panel();
    UIVideoProgressBar& bar = p.videoProgressBar;
    void SetUp() override {
        run.gm().SingCanvas.SetActive(true);
        run.player->OpenMedia("http://cdn.test/video/a.mp4");
        run.player->range = {0, 200};
        // 50 of 200 seconds is the starting point of these tests, a fill of 0.25.
        run.player->current = 50;
    }
};

TEST_F(ProgressBar, FillFollowsTheTimeline) {
    run.Frames(0.1);
    EXPECT_FLOAT_EQ(bar.fill, 0.25f);
    run.player->range = {100, 0};
    run.Frames(0.1);
    EXPECT_FLOAT_EQ(bar.fill, 0.0f) << "no duration, no progress";
    // 50 seconds into a range of 40 would be a fill of 1.25.
    run.player->range = {0, 40};
    run.Frames(0.1);
    EXPECT_FLOAT_EQ(bar.fill, 1.0f) << "clamped";
}

TEST_F(ProgressBar, WithoutMediaShowsTheSynchronisedProgress) {
    run.player->CloseMedia();
    // Closing leaves the fake's time and range alone, so they would still give 0.25. Reading 0.7
    // shows that the bar switched to the other source.
    p.nowVideoProgress = 0.7f;
    run.Frames(0.1);
    EXPECT_FLOAT_EQ(bar.fill, 0.7f);
}

TEST_F(ProgressBar, ArrowKeysSeekOnePercentOnlyWhileFocused) {
    run.Frames(0.1);
    run.frame().input.Tap(Key::Right);
    run.Frames(0.1);
    EXPECT_TRUE(run.player->seeks.empty()) << "the bar does not have the focus";
    bar.selectable.Select();
    run.frame().input.Tap(Key::Right);
    run.Frames(0.1);
    ASSERT_EQ(run.player->seeks.size(), 1u);
    // One percent of the 200 second range is 2 seconds, so 50 becomes 52.
    EXPECT_NEAR(run.player->seeks[0], 52.0, 1e-3);
    EXPECT_TRUE(run.s().log.Contains("Right"));
    // The seek moved the fake to 52. Back at the start, a step left would land on -2 without the
    // lower limit.
    run.player->current = 0;
    run.Frames(0.1);
    run.frame().input.Tap(Key::Left);
    run.Frames(0.1);
    EXPECT_DOUBLE_EQ(run.player->seeks.back(), 0.0) << "not below the start";
    EXPECT_TRUE(run.s().log.Contains("Left"));
}

TEST_F(ProgressBar, PointerSeeksToItsFraction) {
    bar.OnPointer(std::nullopt, 0, 100);
    EXPECT_TRUE(run.player->seeks.empty());
    // The fraction is (x - left) / width, limited to 0..1: (150 - 100) / 200 = 0.25, which is 50
    // of 200 seconds. The next call gives 2, cut to 1, and so seeks to 200.
    bar.OnPointer(150.0f, 100.0f, 200.0f);
    EXPECT_NEAR(run.player->seeks.back(), 50.0, 1e-4);
    bar.OnPointer(500.0f, 100.0f, 200.0f);
    EXPECT_NEAR(run.player->seeks.back(), 200.0, 1e-4);
    bar.OnPointer(50.0f, 100.0f, 0.0f);
    EXPECT_NEAR(run.player->seeks.back(), 0.0, 1e-4) << "a bar of no width seeks to the start";
}

TEST_F(ProgressBar, NetworkedSeeksGoToTheHostAndTheBoxPublishes) {
    FakeQueueLink link;
    FakeSingNetwork net;
    run.pdm().networkManager = &link;
    run.gm().singNetwork = &net;
    // 0.3 s runs as three frames, and each of them publishes the current fill.
    run.Frames(0.3);
    ASSERT_EQ(net.published.size(), 3u);
    EXPECT_FLOAT_EQ(net.published.back(), 0.25f);
    bar.OnPointer(30.0f, 0.0f, 100.0f);
    // What travels is the fraction 30 / 100, not seconds, and the local player stays where it is
    // until the answer comes.
    EXPECT_EQ(net.progressRequests, std::vector<float>{0.3f});
    EXPECT_TRUE(run.player->seeks.empty());
    // The host's handler hands the fraction back through the singing controls.
    p.TrySkipFromClien(0.5f);
    EXPECT_NEAR(run.player->seeks.back(), 100.0, 1e-4);
    net.networkPlayer = false;
    run.Frames(0.1);
    EXPECT_EQ(net.published.size(), 3u) << "no local link, nothing published";
}

struct ControlBar : ::testing::Test {
    SingingRun run;
    SingPanelManager& p = run.panel();
    SingButtonPanel& bar = p.controllBar;
    void SetUp() override { run.gm().SingCanvas.SetActive(true); }
};

TEST_F(ControlBar, OpenAndCloseMoveTheFocusAndInput) {
    bar.OpenPanel();
    EXPECT_TRUE(bar.nowShow);
    EXPECT_TRUE(bar.canvasGroup.interactable);
    EXPECT_TRUE(p.soundButton.selectable.IsSelected());
    // nowShow, the input switch and the focus change inside the call. Only the open position needs
    // frames to arrive.
    run.Frames(SingButtonPanel::kOpenSeconds, 0.05);
    EXPECT_FLOAT_EQ(bar.open.Position(), 1.0f);
    // OpenPanel is a toggle, so the second call closes the bar and hands the focus to the back
    // button.
    bar.OpenPanel();
    EXPECT_FALSE(bar.nowShow);
    EXPECT_FALSE(bar.canvasGroup.interactable);
    EXPECT_TRUE(p.backButton.IsSelected());
    run.Frames(SingButtonPanel::kOpenSeconds, 0.05);
    EXPECT_FLOAT_EQ(bar.open.Position(), 0.0f);
}

TEST_F(ControlBar, HidesTenSecondsAfterTheLastKeyHeld) {
    // dt = 0.25 keeps frame times exact.
    run.Frames(1.0, 0.25);
    bar.OpenPanel();
    run.frame().input.Press(Key::Other);
    run.Frames(3.0, 0.25);  // held until t = 4
    // The last frame with the key down is t = 4, so the ten seconds end at 14. Counted from the
    // opening at t = 1 they would end at 11.
    run.frame().input.Release(Key::Other);
    run.Frames(9.75, 0.25);  // t = 13.75
    EXPECT_TRUE(bar.nowShow);
    run.Frames(0.25, 0.25);  // t = 14
    EXPECT_FALSE(bar.nowShow);
    EXPECT_TRUE(p.backButton.IsSelected());
}

TEST_F(ControlBar, OnlyWhileTheSingingScreenIsActive) {
    bar.OpenPanel();
    run.gm().SingCanvas.SetActive(false);
    // Twelve seconds exceed the limit, but an inactive singing screen holds the hiding back. The
    // time still counts, so the first active frame closes the bar.
    run.Frames(12.0, 0.25);
    EXPECT_TRUE(bar.nowShow);
    run.gm().SingCanvas.SetActive(true);
    run.Frames(0.25, 0.25);
    EXPECT_FALSE(bar.nowShow) << "the time since the last key has long passed";
}

}  // namespace

namespace {

TEST(ControlsOnTheKit, PressingAControlRunsItsAction) {
    ktv::FocusModel focus;
    ktv::SoundButton sound(focus, "sing/controls");
    ktv::PitchPanel pitch(focus, "sing");
    std::vector<int> toggles;
    sound.OnToggle.Add([&](int s) { toggles.push_back(s); });
    // Submit goes through the selectable, so this covers the wiring from the kit to the control's
    // action, which a direct OnClick would skip.
    EXPECT_TRUE(sound.selectable.Submit());
    EXPECT_TRUE(sound.selectable.Submit());
    EXPECT_EQ(toggles, (std::vector<int>{1, 0}));
    EXPECT_EQ(sound.selectable.icon, "sound_state_0") << "the view reads the picture of the state";
    EXPECT_TRUE(pitch.plusButton.Submit());
    // The panel shows a bare 1, unlike PitchShower, which puts a plus sign before positive values.
    EXPECT_EQ(pitch.valueText, "1");
    EXPECT_NE(focus.views.Find("sing/controls/sound"), nullptr);
    EXPECT_NE(focus.views.Find("sing/pitch/plus"), nullptr);
}

}  // namespace
