// The player's audio path measured in its output: channel routing, tracks, key and level.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "MediaFixtures.h"
#include "PlayerRun.h"
#include "app/Log.h"

namespace ktv::test {
namespace {

// Compared with ==, which is exact here because the tables copy this very constant.
constexpr double kAbsent = -1000;  // marks a tone that must not be heard
// Separation demanded between a tone that is routed and one that must be gone.
constexpr double kGoneBelowDb = MediaFixtures::kToneDb - 60;
// The window measured: clear of the start and of the end of the 3 s clip.
constexpr double kFrom = 0.5, kLength = 2.0;

// Searches for a substring in all records kept so far, so a match may come from any earlier step
// of the same test; MpvAudio::SetUp drops those of previous tests.
bool Logged(std::string_view part) {
    for (const auto& r : CurrentLogger().Records())
        if (r.text.find(part) != std::string::npos) return true;
    return false;
}

// Level of each tone on each speaker, relative to the source tone (0 = as recorded).
struct Levels {
    // The tables fill this by position: both tones on the left, then both on the right. Untouched
    // stereo is therefore {0, kAbsent, kAbsent, 0}.
    double left440, left660, right440, right660;
};

// Checks both tones on both speakers, so leakage shows as well as a missing tone. A failed ASSERT
// leaves only this helper, not the calling test, which is why the callers run it as their last
// step.
void ExpectLevels(const WavClip& clip, const Levels& want) {
    ASSERT_EQ(clip.channels.size(), 2u);
    ASSERT_GT(clip.Seconds(), kFrom + kLength);
    // The three arrays share one order, the field order of Levels; a change to one must be made in
    // all.
    const double got[4] = {clip.ToneDb(0, MediaFixtures::kLeftHz, kFrom, kLength),
                           clip.ToneDb(0, MediaFixtures::kRightHz, kFrom, kLength),
                           clip.ToneDb(1, MediaFixtures::kLeftHz, kFrom, kLength),
                           clip.ToneDb(1, MediaFixtures::kRightHz, kFrom, kLength)};
    const double expect[4] = {want.left440, want.left660, want.right440, want.right660};
    const char* names[4] = {"left 440 Hz", "left 660 Hz", "right 440 Hz", "right 660 Hz"};
    for (int i = 0; i < 4; ++i) {
        // With kToneDb at -18.06, a wanted level of -6.02 must measure -24.08 within 0.5 dB, while
        // an absent tone must stay below -78.06 dB.
        if (expect[i] == kAbsent)
            EXPECT_LT(got[i], kGoneBelowDb) << names[i] << " should be silent";
        else
            EXPECT_NEAR(got[i], MediaFixtures::kToneDb + expect[i], 0.5) << names[i];
    }
}

// Starts each test with an empty log, so Logged cannot find a message left by a previous one.
class MpvAudio : public ::testing::Test {
protected:
    void SetUp() override { CurrentLogger().Clear(); }
};

// In the mask, bit value 1 selects channel 0 and 2 selects channel 1, so 3 means both. The name
// becomes part of the test name, where gtest accepts only letters, digits and underscores and
// wants it unique within the suite.
struct OutputCase {
    const char* name;
    AudioOutputMode mode;
    int mask;
    Levels levels;
};

// gtest finds this overload through the argument's namespace and prints the name in place of the
// raw bytes of the struct.
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class OutputStage : public MpvAudio, public ::testing::WithParamInterface<OutputCase> {};

// Half the amplitude in decibels: 20 * log10(0.5) = -6.0206.
constexpr double kHalf = -6.0206;

// OneChannelToAll sends the selection to both speakers, so left and right expect the same. With
// mask 3 the two channels are averaged and each tone drops by kHalf. ChannelsAsIs keeps each
// channel on its own side and silences the one not selected.
INSTANTIATE_TEST_SUITE_P(
    Masks, OutputStage,
    ::testing::Values(
        OutputCase{"OneToAllChannel0", AudioOutputMode::OneChannelToAll, 1, {0, kAbsent, 0, kAbsent}},
        OutputCase{"OneToAllChannel1", AudioOutputMode::OneChannelToAll, 2, {kAbsent, 0, kAbsent, 0}},
        OutputCase{"OneToAllBothMixed", AudioOutputMode::OneChannelToAll, 3, {kHalf, kHalf, kHalf, kHalf}},
        OutputCase{"AsIsBoth", AudioOutputMode::ChannelsAsIs, 3, {0, kAbsent, kAbsent, 0}},
        OutputCase{"AsIsChannel0Only", AudioOutputMode::ChannelsAsIs, 1, {0, kAbsent, kAbsent, kAbsent}},
        OutputCase{"AsIsChannel1Only", AudioOutputMode::ChannelsAsIs, 2, {kAbsent, kAbsent, kAbsent, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(OutputStage, RoutesTheSelectedChannels) {
    PlayerRun run;
    ASSERT_TRUE(run.Open(MediaFixtures::Stereo()));
    // Set before playback starts, so the whole measured window has the requested routing.
    ASSERT_TRUE(run.p().SetAudioOutput(GetParam().mode, GetParam().mask));
    EXPECT_EQ(run.p().GetChannelMask(), GetParam().mask);
    ASSERT_TRUE(run.PlayToEnd());
    ExpectLevels(run.Capture(), GetParam().levels);
}

// A refused call must change neither mode nor mask. The refused calls ask for the other mode, so a
// mode stored before the mask was checked would show.
TEST_F(MpvAudio, ChannelMaskWithoutAKnownChannelIsRefused) {
    PlayerRun run;
    ASSERT_TRUE(run.p().SetAudioOutput(AudioOutputMode::OneChannelToAll, 2));
    // 0 selects nothing and 4 only an unknown channel; 5 includes valid channel 0 but is refused
    // for its extra bit, as is -1, which has all bits set.
    for (int mask : {0, 4, 5, -1}) {
        EXPECT_FALSE(run.p().SetAudioOutput(AudioOutputMode::ChannelsAsIs, mask)) << mask;
        EXPECT_EQ(run.p().GetAudioOutputMode(), AudioOutputMode::OneChannelToAll) << mask;
        EXPECT_EQ(run.p().GetChannelMask(), 2) << mask;
    }
    EXPECT_TRUE(Logged("channel mask 4 refused"));
}

struct TrackCase {
    const char* name;
    // Since -1 is taken as the marker for no call at all, the negative index under test is -5.
    int select;  // -1: leave the default
    bool accepted;
    Levels levels;
};

void PrintTo(const TrackCase& c, std::ostream* os) { *os << c.name; }

class TrackChoice : public MpvAudio, public ::testing::WithParamInterface<TrackCase> {};

// Both sides of a track carry the same tone, so the expected levels come in equal pairs: 440 Hz
// for track 0, 660 Hz for track 1.
INSTANTIATE_TEST_SUITE_P(
    TwoTracks, TrackChoice,
    ::testing::Values(TrackCase{"Default", -1, true, {0, kAbsent, 0, kAbsent}},
                      TrackCase{"Track0", 0, true, {0, kAbsent, 0, kAbsent}},
                      TrackCase{"Track1", 1, true, {kAbsent, 0, kAbsent, 0}},
                      // A missing track is refused and the sound stays on the track playing.
                      TrackCase{"MissingTrack2", 2, false, {0, kAbsent, 0, kAbsent}},
                      TrackCase{"NegativeIndex", -5, false, {0, kAbsent, 0, kAbsent}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(TrackChoice, SelectsByPosition) {
    PlayerRun run;
    ASSERT_TRUE(run.Open(MediaFixtures::TwoTracks()));
    ASSERT_EQ(run.p().GetAudioTrackCount(), 2);
    EXPECT_EQ(run.p().GetActiveAudioTrack(), 0);
    if (GetParam().select != -1) {
        EXPECT_EQ(run.p().SetActiveAudioTrack(GetParam().select), GetParam().accepted);
        // A refused selection must leave track 0 active, which is where the media started.
        EXPECT_EQ(run.p().GetActiveAudioTrack(), GetParam().accepted ? GetParam().select : 0);
    }
    if (!GetParam().accepted) {
        EXPECT_TRUE(Logged("audio track " + std::to_string(GetParam().select) + " does not exist"));
    }
    // The reported index alone would not prove the switch; the captured sound shows which track
    // was really played.
    ASSERT_TRUE(run.PlayToEnd());
    ExpectLevels(run.Capture(), GetParam().levels);
}

// Index 1 is just past the end when there is one track. The clip then has to sound as if nothing
// had been asked, with each tone on its own side.
TEST_F(MpvAudio, OneTrackMediaRefusesASecondTrackAndKeepsPlaying) {
    PlayerRun run;
    ASSERT_TRUE(run.Open(MediaFixtures::Stereo()));
    EXPECT_EQ(run.p().GetAudioTrackCount(), 1);
    EXPECT_FALSE(run.p().SetActiveAudioTrack(1));
    ASSERT_TRUE(run.PlayToEnd());
    ExpectLevels(run.Capture(), {0, kAbsent, kAbsent, 0});
}

TEST_F(MpvAudio, TrackChoiceDoesNotCarryOverToTheNextMedia) {
    PlayerRun run;
    ASSERT_TRUE(run.Open(MediaFixtures::TwoTracks()));
    ASSERT_TRUE(run.p().SetActiveAudioTrack(1));
    // Events recorded from here on come after the first media's part of the test.
    run.events.clear();
    // The next song has one track; the id of the old second track would silence it.
    ASSERT_TRUE(run.Open(MediaFixtures::Stereo()));
    EXPECT_EQ(run.p().GetActiveAudioTrack(), 0);
    ASSERT_TRUE(run.PlayToEnd());
    ExpectLevels(run.Capture(), {0, kAbsent, kAbsent, 0});
}

// Index 0 would be valid in any media with sound, so the refusal here comes from nothing having
// been opened.
TEST_F(MpvAudio, TrackSelectionBeforeLoadingIsRefused) {
    PlayerRun run;
    EXPECT_FALSE(run.p().SetActiveAudioTrack(0));
    EXPECT_TRUE(Logged("no media loaded"));
}

// Whole semitones, turned into a frequency ratio by the test; negative values lower the key.
struct PitchCase {
    const char* name;
    PitchEngine engine;
    float semitones;
};

void PrintTo(const PitchCase& c, std::ostream* os) { *os << c.name; }

class KeyChange : public MpvAudio, public ::testing::WithParamInterface<PitchCase> {};

INSTANTIATE_TEST_SUITE_P(Engines, KeyChange,
                         ::testing::Values(PitchCase{"ResampleUp12", PitchEngine::Resample, 12},
                                           PitchCase{"ResampleDown12", PitchEngine::Resample, -12},
                                           PitchCase{"ResampleUp1", PitchEngine::Resample, 1},
                                           PitchCase{"ResampleDown5", PitchEngine::Resample, -5},
                                           PitchCase{"RubberbandUp12", PitchEngine::Rubberband, 12},
                                           PitchCase{"RubberbandDown12", PitchEngine::Rubberband, -12},
                                           PitchCase{"RubberbandUp3", PitchEngine::Rubberband, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// The expected tone is 440 Hz times the ratio: 12 semitones give about 880 Hz, -12 give 220 Hz and
// 1 gives 466 Hz.
TEST_P(KeyChange, ShiftsTheFrequencyByTheRatio) {
    MpvVideoPlayer::Options o;
    o.pitchEngine = GetParam().engine;
    PlayerRun run(o);
    ASSERT_TRUE(run.Open(MediaFixtures::Stereo()));
    // Puts the 440 Hz channel on both speakers, so one expected frequency serves both channels in
    // the loop below.
    ASSERT_TRUE(run.p().SetAudioOutput(AudioOutputMode::OneChannelToAll, 1));
    // The factor is one equal-tempered semitone, the twelfth root of 2, so -5 semitones give a
    // ratio of about 0.749.
    const float ratio = std::pow(1.0594631f, GetParam().semitones);
    ASSERT_TRUE(run.p().SetFloat(AudioMixer::kPitchShifterValue, ratio));
    float back = 0;
    ASSERT_TRUE(run.p().GetFloat(AudioMixer::kPitchShifterValue, back));
    EXPECT_NEAR(back, ratio, 1e-5);
    ASSERT_TRUE(run.PlayToEnd());
    WavClip clip = run.Capture();
    ASSERT_GT(clip.Seconds(), 2.4);
    const double want = MediaFixtures::kLeftHz * ratio;
    for (int ch : {0, 1}) {
        const double got = clip.PeakFrequency(ch, kFrom, kLength);
        // The 1 percent allowed is well under the 6 percent between neighbouring semitones, so a
        // key off by one step fails.
        EXPECT_NEAR(got / want, 1.0, 0.01) << "channel " << ch << ": " << got << " Hz, want " << want;
        // The shifted tone carries the sound: its level is close to the source's.
        EXPECT_NEAR(clip.ToneDb(ch, want, kFrom, kLength), MediaFixtures::kToneDb, 1.5) << "channel " << ch;
        // The unshifted tone must be at least 30 dB down, below about -48 dB, which catches a
        // shifter that mixes the original in.
        EXPECT_LT(clip.ToneDb(ch, MediaFixtures::kLeftHz, kFrom, kLength), MediaFixtures::kToneDb - 30);
    }
}

struct LiveKeyCase {
    const char* name;
    PitchEngine engine;
    // A ratio of 1.0 means no shift, so the cases cover turning the shift on, turning it off and
    // moving between two shifted keys.
    float before, after;  // ratios before playback and once it runs
};

void PrintTo(const LiveKeyCase& c, std::ostream* os) { *os << c.name; }

class KeyChangeWhilePlaying : public MpvAudio, public ::testing::WithParamInterface<LiveKeyCase> {};

INSTANTIATE_TEST_SUITE_P(
    Engines, KeyChangeWhilePlaying,
    ::testing::Values(LiveKeyCase{"ResampleOn", PitchEngine::Resample, 1.0f, 1.5f},
                      LiveKeyCase{"ResampleOff", PitchEngine::Resample, 1.5f, 1.0f},
                      LiveKeyCase{"RubberbandOn", PitchEngine::Rubberband, 1.0f, 1.5f},
                      // Between two shifted keys the running filter is told the new ratio.
                      LiveKeyCase{"RubberbandRetune", PitchEngine::Rubberband, 0.75f, 1.5f},
                      LiveKeyCase{"RubberbandOff", PitchEngine::Rubberband, 1.5f, 1.0f}),
    [](const auto& info) { return std::string(info.param.name); });

// Measures only the end of the output, because the sound decoded before the change may still be in
// the old key. The 8 s clip leaves time for the change to come through.
TEST_P(KeyChangeWhilePlaying, ReachesTheOutput) {
    MpvVideoPlayer::Options o;
    o.pitchEngine = GetParam().engine;
    PlayerRun run(o);
    ASSERT_TRUE(run.Open(MediaFixtures::LongStereo(8)));
    // At a ratio of 1.5 the 440 Hz tone lands on 660 Hz, the same frequency as the right channel's
    // tone. With only channel 0 routed, a 660 Hz peak can come only from the shift.
    ASSERT_TRUE(run.p().SetAudioOutput(AudioOutputMode::OneChannelToAll, 1));
    ASSERT_TRUE(run.p().SetFloat(AudioMixer::kPitchShifterValue, GetParam().before));
    run.p().Play();
    // Waiting for Started ensures the next SetFloat reaches a player already running, not one
    // still being set up.
    ASSERT_TRUE(run.PumpUntil([&] { return run.Has(VideoPlayer::EventType::Started); }));
    ASSERT_TRUE(run.p().SetFloat(AudioMixer::kPitchShifterValue, GetParam().after));
    ASSERT_TRUE(run.PumpUntil([&] { return run.Has(VideoPlayer::EventType::FinishedPlaying); }));
    WavClip clip = run.Capture();
    // The window measured next starts 2 s before the end and lasts 1.5 s: for 8 s of output it
    // runs from 6.0 to 7.5 s, clear of the very end.
    ASSERT_GT(clip.Seconds(), 7.5);
    // Whatever was decoded before the change, the end of the song is in the new key.
    EXPECT_NEAR(clip.PeakFrequency(0, clip.Seconds() - 2.0, 1.5) / (MediaFixtures::kLeftHz * GetParam().after), 1.0,
                0.01);
}

// Shifts first and then returns to 1, so it proves that the filter is removed and not merely that
// it was never added.
TEST_F(MpvAudio, RatioOneTakesTheShifterOutOfTheChain) {
    PlayerRun run;
    ASSERT_TRUE(run.Open(MediaFixtures::Stereo()));
    ASSERT_TRUE(run.p().SetFloat(AudioMixer::kPitchShifterValue, 2.0f));
    EXPECT_NE(run.p().FilterChain().find("@rb"), std::string::npos);
    ASSERT_TRUE(run.p().SetFloat(AudioMixer::kPitchShifterValue, 1.0f));
    EXPECT_EQ(run.p().FilterChain().find("@rb"), std::string::npos) << run.p().FilterChain();
    ASSERT_TRUE(run.PlayToEnd());
    WavClip clip = run.Capture();
    // The tolerance is 0.5 Hz, much tighter than the 1 percent (4.4 Hz) allowed for a shifted key,
    // because the sound should now pass unshifted.
    EXPECT_NEAR(clip.PeakFrequency(0, kFrom, kLength), MediaFixtures::kLeftHz, 0.5);
    EXPECT_NEAR(clip.PeakFrequency(1, kFrom, kLength), MediaFixtures::kRightHz, 0.5);
}

struct VolumeCase {
    const char* name;
    float db;
    // Decibels relative to the source tone, so 0 expects kToneDb itself.
    double expectRelative;  // kAbsent: silence
};

void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.name; }

class MusicLevel : public MpvAudio, public ::testing::WithParamInterface<VolumeCase> {};

// The last two cases meet at the floor: -80 dB and minus infinity, the logarithm of a zero volume,
// must both give silence. The loudest case doubles the amplitude from 1/8 to 1/4, still far from
// clipping.
INSTANTIATE_TEST_SUITE_P(Steps, MusicLevel,
                         ::testing::Values(VolumeCase{"Unity", 0, 0}, VolumeCase{"Minus6", -6, -6},
                                           VolumeCase{"Minus5_2", -5.19f, -5.19},
                                           VolumeCase{"Minus20", -20, -20}, VolumeCase{"Minus45", -45, -45},
                                           VolumeCase{"Plus6", 6, 6}, VolumeCase{"Floor", -80, kAbsent},
                                           VolumeCase{"LogOfZero", -std::numeric_limits<float>::infinity(), kAbsent}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(MusicLevel, ScalesTheOutputByTheDecibels) {
    PlayerRun run;
    ASSERT_TRUE(run.Open(MediaFixtures::Stereo()));
    ASSERT_TRUE(run.p().SetFloat(AudioMixer::kMusicVol, GetParam().db));
    // Starts at a value that no case expects, so a GetFloat that left it untouched would be
    // noticed.
    float back = 1;
    ASSERT_TRUE(run.p().GetFloat(AudioMixer::kMusicVol, back));
    // Values below the floor are stored as -80: minus infinity reads back as -80, while -45 stays
    // as it is.
    EXPECT_FLOAT_EQ(back, std::max(GetParam().db, -80.0f));
    ASSERT_TRUE(run.PlayToEnd());
    WavClip clip = run.Capture();
    ASSERT_GT(clip.Seconds(), kFrom + kLength);
    for (int ch : {0, 1}) {
        // The routing is left at its default, so each channel is measured at its own tone.
        const double hz = ch == 0 ? MediaFixtures::kLeftHz : MediaFixtures::kRightHz;
        if (GetParam().expectRelative == kAbsent) {
            // A plain gain of -80 dB would leave the tone near -98 dB. Requiring less than -140 dB
            // over the whole clip shows that the floor mutes the sound instead of just lowering
            // it.
            EXPECT_LT(clip.RmsDb(ch, 0, clip.Seconds()), -140) << "channel " << ch;
        } else {
            // For the -45 dB case the target is -18.06 - 45 = -63.06 dB, within 0.2 dB.
            EXPECT_NEAR(clip.ToneDb(ch, hz, kFrom, kLength), MediaFixtures::kToneDb + GetParam().expectRelative, 0.2)
                << "channel " << ch;
        }
    }
}

TEST_F(MpvAudio, LevelChangesWhilePlayingReachTheOutput) {
    // The fade-in writes the level every frame while the song plays; those writes go to the
    // running filter. Here the level drops to -30 dB once playback is under way.
    PlayerRun run;
    ASSERT_TRUE(run.Open(MediaFixtures::LongStereo(8)));
    run.p().Play();
    ASSERT_TRUE(run.PumpUntil([&] { return run.Has(VideoPlayer::EventType::Started); }));
    ASSERT_TRUE(run.p().SetFloat(AudioMixer::kMusicVol, -30));
    ASSERT_TRUE(run.PumpUntil([&] { return run.Has(VideoPlayer::EventType::FinishedPlaying); }));
    WavClip clip = run.Capture();
    // Makes sure the window from 6.0 to 7.5 s lies inside the output. The level expected there is
    // -18.06 - 30 = -48.06 dB.
    ASSERT_GT(clip.Seconds(), 7.5);
    // The end of the output is at the new level, whatever was already decoded before it.
    EXPECT_NEAR(clip.ToneDb(0, MediaFixtures::kLeftHz, 6.0, 1.5), MediaFixtures::kToneDb - 30, 0.2);
}

// Separates two treatments: input with no usable meaning is refused and the old value stays, while
// a finite value above the range is accepted, cut to the limit and logged.
TEST_F(MpvAudio, MixerRefusesWhatItCannotHold) {
    PlayerRun run;
    float v = 0;
    EXPECT_FALSE(run.p().SetFloat("Volume", 1));
    EXPECT_FALSE(run.p().GetFloat("Volume", v));
    EXPECT_TRUE(Logged("unknown parameter Volume"));

    // A known value to compare with after the refusals below.
    ASSERT_TRUE(run.p().SetFloat(AudioMixer::kMusicVol, -12));
    // NaN and plus infinity are refused, unlike minus infinity, which the MusicLevel cases expect
    // to be accepted as silence.
    EXPECT_FALSE(run.p().SetFloat(AudioMixer::kMusicVol, std::nanf("")));
    EXPECT_FALSE(run.p().SetFloat(AudioMixer::kMusicVol, std::numeric_limits<float>::infinity()));
    ASSERT_TRUE(run.p().GetFloat(AudioMixer::kMusicVol, v));
    EXPECT_EQ(v, -12);

    EXPECT_TRUE(run.p().SetFloat(AudioMixer::kMusicVol, 35));
    ASSERT_TRUE(run.p().GetFloat(AudioMixer::kMusicVol, v));
    // The call succeeded, yet what reads back is the upper limit of 20 and not the 35 that was
    // passed.
    EXPECT_EQ(v, 20);
    EXPECT_TRUE(Logged("MusicVol 35 dB limited to 20 dB"));

    ASSERT_TRUE(run.p().SetFloat(AudioMixer::kPitchShifterValue, 1.5f));
    // A frequency ratio must be a number above zero; none of these three may replace the 1.5 set
    // just before.
    for (float bad : {0.0f, -1.0f, std::nanf("")}) EXPECT_FALSE(run.p().SetFloat(AudioMixer::kPitchShifterValue, bad));
    ASSERT_TRUE(run.p().GetFloat(AudioMixer::kPitchShifterValue, v));
    EXPECT_EQ(v, 1.5f);
    EXPECT_TRUE(run.p().SetFloat(AudioMixer::kPitchShifterValue, 3.0f));
    ASSERT_TRUE(run.p().GetFloat(AudioMixer::kPitchShifterValue, v));
    // Two, one octave up, is the highest ratio kept, so 3 is cut to it.
    EXPECT_EQ(v, 2.0f);
    EXPECT_TRUE(Logged("pitchShifterValue 3 limited to 2"));
    // Twelve semitones of the 32-bit semitone ratio land a hair above 2: no complaint.
    CurrentLogger().Clear();
    // The log had to be emptied first, since the two limits hit above left records containing the
    // word searched for below.
    EXPECT_TRUE(run.p().SetFloat(AudioMixer::kPitchShifterValue, std::pow(1.0594631f, 12.0f)));
    EXPECT_FALSE(Logged("limited"));
}

}  // namespace
}  // namespace ktv::test
