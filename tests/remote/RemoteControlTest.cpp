#include <gtest/gtest.h>

#include "LanTestSupport.h"
#include "singing/SingPanelManager.h"

using namespace ktv;
using namespace ktv::lantest;

namespace {

struct RemoteControl : LanFixture {
    UIStateData Shown(Phone& p) {
        return {p.panel.soundButton.soundState, p.panel.playPause.soundState,
                static_cast<int32_t>(p.panel.pitchController.value), p.panel.soundController.value};
    }
};

TEST_F(RemoteControl, OpeningBeforeAnyPublishedStateShowsZeros) {
    Phone& p = AddPhone();
    p.panel.soundController.UpdateSoundValue(0.5f);
    p.panel.pitchController.UpdatePitchValue(3);
    p.panel.OpenPanel();
    EXPECT_TRUE(p.panel.canvasGroup.interactable);
    ASSERT_TRUE(Pump([&] { return p.panel.soundController.value == 0.0f; }));
    EXPECT_EQ(Shown(p), (UIStateData{0, 0, 0, 0.0f}));
    p.panel.BackButton();
    EXPECT_FALSE(p.panel.canvasGroup.interactable);
}

TEST_F(RemoteControl, PausePressedOnOnePhoneIsShownOnEveryPhone) {
    Phone& p1 = AddPhone();
    Phone& p2 = AddPhone();
    p1.panel.playPause.OnClick();  // flips to 1 and sends the command
    ASSERT_TRUE(Pump([&] { return p2.panel.playPause.soundState == 1 && s.singPanelManager->playPause.soundState == 1; }));
    Settle();
    EXPECT_EQ(p1.panel.playPause.soundState, 1);
    EXPECT_EQ(p2.panel.nowPlayState, 1);
    EXPECT_EQ(s.remotePanel->nowPlayState, 1);
}

TEST_F(RemoteControl, PitchAndVolumeAreTruncatedAndShownWithoutEcho) {
    struct Row {
        float semitones;
        int32_t shown;
    };
    Phone& p1 = AddPhone();
    Phone& p2 = AddPhone();
    int echoes = 0;
    p2.panel.pitchController.OnValueChange.Add([&](float) { ++echoes; });
    p2.panel.soundController.OnSoundValueChange.Add([&](float) { ++echoes; });
    for (Row r : {Row{2.6f, 2}, Row{-2.6f, -2}, Row{0.4f, 0}}) {
        p1.panel.AdjustPitchServerRpc(r.semitones);
        p1.panel.AdjustSoundServerRpc(0.3f);
        Settle();
        EXPECT_FLOAT_EQ(s.singPanelManager->pitch, r.semitones);
        EXPECT_EQ(s.remotePanel->nowPitch, r.shown) << r.semitones;
        EXPECT_EQ(Shown(p2).pitch, r.shown) << r.semitones;
        EXPECT_FLOAT_EQ(Shown(p2).soundVolume, 0.3f);
    }
    EXPECT_EQ(echoes, 0);
}

TEST_F(RemoteControl, SoundStateFromAPhoneSwitchesTheBoxAndEveryPanel) {
    Phone& p1 = AddPhone();
    Phone& p2 = AddPhone();
    p1.panel.soundButton.OnClick();
    Settle();
    EXPECT_EQ(s.singPanelManager->soundButton.soundState, 1);
    EXPECT_EQ(p2.panel.soundButton.soundState, 1);
    EXPECT_EQ(p2.panel.nowSoundState, 1);
}

}  // namespace
