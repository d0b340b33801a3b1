// `ktvtool play` as support staff use it: the singing screen's controls applied to one
// address, checked in the sound the tool writes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "support/RunCommand.h"
#include "MediaFixtures.h"
#include "WavClip.h"
#include "platform/video/VideoPlayer.h"
#include "support/TestFiles.h"
#include "support/TestServices.h"

namespace ktv::test {
namespace {

struct ToolRun {
    int exitCode = -1;
    std::string out;
    nlohmann::json json;  // the last line of the output, when it is JSON
};

// env: "NAME=value " assignments put before the command.
ToolRun RunTool(const std::vector<std::string>& args, const std::string& logFile, const std::string& env = "") {
    std::string cmd = "play";
    for (const auto& a : args) cmd += " " + ShellQuote(a);
    CommandResult run = RunKtvTool(cmd, "2>" + ShellQuote(logFile) + " </dev/null", env);
    ToolRun r;
    r.out = run.out;
    r.exitCode = run.status;
    auto end = r.out.find_last_not_of('\n');
    if (end != std::string::npos) {
        auto start = r.out.rfind('\n', end);
        r.json = nlohmann::json::parse(r.out.substr(start == std::string::npos ? 0 : start + 1, end + 1), nullptr,
                                       false);
    }
    return r;
}

constexpr double kNone = 0;  // no tone expected on that speaker

struct PlayCase {
    const char* name;
    std::string (*media)();
    std::vector<std::string> args;
    double leftHz, rightHz;  // the only tone on each speaker
    double levelDb;          // its level relative to the recorded tone
    double levelTolerance;   // the key change's time stretching ripples a pure tone a little
    const char* output;
    int mask, track;
};

void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.name; }

class ToolPlay : public ::testing::TestWithParam<PlayCase> {};

INSTANTIATE_TEST_SUITE_P(
    Controls, ToolPlay,
    ::testing::Values(
        // One stereo track: the state picks the channel, heard on both speakers.
        PlayCase{"OneTrackState0", MediaFixtures::Stereo, {"--state", "0"}, 440, 440, 0, 0.2, "OneChannelToAll", 1, 0},
        PlayCase{"OneTrackState1", MediaFixtures::Stereo, {"--state", "1"}, 660, 660, 0, 0.2, "OneChannelToAll", 2, 0},
        PlayCase{"OneTrackDefaultIsState1", MediaFixtures::Stereo, {}, 660, 660, 0, 0.2, "OneChannelToAll", 2, 0},
        // Two tracks: the state picks the track, its channels as they are.
        PlayCase{"TwoTracksState0", MediaFixtures::TwoTracks, {"--state", "0"}, 440, 440, 0, 0.2, "ChannelsAsIs", 3, 0},
        PlayCase{"TwoTracksState1", MediaFixtures::TwoTracks, {"--state", "1"}, 660, 660, 0, 0.2, "ChannelsAsIs", 3, 1},
        PlayCase{"PitchUp12", MediaFixtures::Stereo, {"--state", "0", "--pitch", "12"}, 880, 880, 0, 1.0,
                 "OneChannelToAll", 1, 0},
        PlayCase{"PitchDown12", MediaFixtures::Stereo, {"--state", "0", "--pitch", "-12"}, 220, 220, 0, 1.0,
                 "OneChannelToAll", 1, 0},
        PlayCase{"Volume50", MediaFixtures::Stereo, {"--state", "0", "--volume", "50"}, 440, 440, -6.0206, 0.2,
                 "OneChannelToAll", 1, 0},
        PlayCase{"Volume10", MediaFixtures::TwoTracks, {"--state", "1", "--volume", "10"}, 660, 660, -20, 0.2,
                 "ChannelsAsIs", 3, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(ToolPlay, OutputFollowsTheControls) {
    const PlayCase& c = GetParam();
    TempDir dir;
    const std::string wav = dir.str() + "/out.wav";
    std::vector<std::string> args{c.media()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--pcm", wav});
    ToolRun r = RunTool(args, dir.str() + "/log.txt");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    ASSERT_TRUE(r.json.is_object()) << r.out;
    EXPECT_EQ(r.json["events"], nlohmann::json::array({"ReadyToPlay", "Started", "FinishedPlaying"}));
    EXPECT_EQ(r.json["output"], c.output);
    EXPECT_EQ(r.json["mask"], c.mask);
    EXPECT_EQ(r.json["track"], c.track);
    EXPECT_TRUE(r.json["error"].is_null());

    WavClip clip;
    std::string error;
    ASSERT_TRUE(WavClip::Read(wav, clip, &error)) << error;
    ASSERT_EQ(clip.channels.size(), 2u);
    ASSERT_GT(clip.Seconds(), 2.5);
    const double hz[2] = {c.leftHz, c.rightHz};
    for (int ch : {0, 1}) {
        EXPECT_NEAR(clip.PeakFrequency(ch, 0.5, 2) / hz[ch], 1.0, 0.01) << "channel " << ch;
        EXPECT_NEAR(clip.ToneDb(ch, hz[ch], 0.5, 2), MediaFixtures::kToneDb + c.levelDb, c.levelTolerance)
            << "channel " << ch;
        // Only that tone: whichever source tone was not chosen is gone.
        for (double other : {MediaFixtures::kLeftHz, MediaFixtures::kRightHz}) {
            if (other != hz[ch]) {
                EXPECT_LT(clip.ToneDb(ch, other, 0.5, 2), MediaFixtures::kToneDb - 50) << other;
            }
        }
    }
}

TEST(ToolPlayLimits, SecondsCutsThePlayback) {
    TempDir dir;
    const std::string wav = dir.str() + "/out.wav";
    ToolRun r = RunTool({MediaFixtures::Stereo(), "--seconds", "1.5", "--pcm", wav}, dir.str() + "/log.txt");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // The reported time is the last picture's (10 per second here); the sound runs to the limit.
    EXPECT_NEAR(r.json["played"].get<double>(), 1.5, 0.15);
    WavClip clip;
    ASSERT_TRUE(WavClip::Read(wav, clip));
    EXPECT_NEAR(clip.Seconds(), 1.5, 0.1);
}

struct FailCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    int errorCode;  // in the JSON line; 0: no JSON line (a usage error)
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class ToolFailure : public ::testing::TestWithParam<FailCase> {};

INSTANTIATE_TEST_SUITE_P(
    Inputs, ToolFailure,
    ::testing::Values(FailCase{"MissingFile", {"/nonexistent/song.mkv"}, 1, 100},
                      FailCase{"NotMedia", {"@notmedia"}, 1, 200}, FailCase{"NoAddress", {}, 2, 0},
                      FailCase{"StateOutOfRange", {"@stereo", "--state", "2"}, 2, 0},
                      FailCase{"PitchNotANumber", {"@stereo", "--pitch", "up"}, 2, 0},
                      FailCase{"VolumeAbove100", {"@stereo", "--volume", "150"}, 2, 0},
                      FailCase{"NegativeSeconds", {"@stereo", "--seconds", "-1"}, 2, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(ToolFailure, ReportsAndExitsNonZero) {
    TempDir dir;
    std::vector<std::string> args;
    for (const auto& a : GetParam().args)
        args.push_back(a == "@stereo" ? MediaFixtures::Stereo() : a == "@notmedia" ? MediaFixtures::NotMedia() : a);
    ToolRun r = RunTool(args, dir.str() + "/log.txt");
    EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.out;
    if (GetParam().errorCode == 0) {
        EXPECT_TRUE(r.out.empty()) << r.out;
    } else {
        ASSERT_TRUE(r.json.is_object()) << r.out;
        EXPECT_EQ(r.json["error"]["code"], GetParam().errorCode);
        EXPECT_EQ(r.json["events"], nlohmann::json::array({"Error"}));
    }
}

// A box without libmpv (or with a broken one) still runs: playing fails with a reason.
TEST(ToolPlayLibrary, MissingLibmpvFailsTheSongCleanly) {
    TempDir dir;
    const std::string log = dir.str() + "/log.txt";
    ToolRun r = RunTool({MediaFixtures::Stereo()}, log, "KTV_LIBMPV=/nonexistent/libmpv.so.2 ");
    EXPECT_EQ(r.exitCode, 1) << r.out;  // not a crash: that reads as -1 here
    ASSERT_TRUE(r.json.is_object()) << r.out;
    EXPECT_EQ(r.json["error"]["code"], static_cast<int>(VideoPlayer::ErrorCode::LoadFailed));
    EXPECT_EQ(r.json["events"], nlohmann::json::array());
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("VideoPlayer: libmpv could not be opened, nothing can play: /nonexistent/libmpv.so.2"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace ktv::test
