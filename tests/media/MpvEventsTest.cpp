// What the player reports: events and codes for good and bad media, local and over HTTP, the
// timeline and play state, live playlists, and the handle shared with a view.
#include <gtest/gtest.h>
#include <mpv/client.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "LoopbackHttpServer.h"
#include "MediaFixtures.h"
#include "PlayerRun.h"

namespace ktv::test {
namespace {

using EventType = VideoPlayer::EventType;
using ErrorCode = VideoPlayer::ErrorCode;

// One server for the suite, over the fixture folder.
class MpvEvents : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        MediaFixtures::Stereo();
        MediaFixtures::NotMedia();
        MediaFixtures::Truncated();
        MediaFixtures::HlsFolder();
        server = std::make_unique<LoopbackHttpServer>(MediaFixtures::Folder());
        std::vector<std::string> segments;
        for (int i = 0; i < MediaFixtures::kHlsSegments; ++i) segments.push_back("hls-10s/seg" + std::to_string(i) + ".ts");
        server->AddLivePlaylist("hls-10s/live.m3u8", segments, 3, 1.0);
    }
    static void TearDownTestSuite() { server.reset(); }
    static std::unique_ptr<LoopbackHttpServer> server;
};
std::unique_ptr<LoopbackHttpServer> MpvEvents::server;

struct EndCase {
    const char* name;
    std::function<std::string()> address;
    std::vector<EventType> events;  // in order, from Open through the end
    ErrorCode error;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class MediaEnd : public MpvEvents, public ::testing::WithParamInterface<EndCase> {};

std::string Local(const std::string& name) { return MediaFixtures::Folder() + "/" + name; }

INSTANTIATE_TEST_SUITE_P(
    Sources, MediaEnd,
    ::testing::Values(
        EndCase{"LocalFile", [] { return MediaFixtures::Stereo(); },
                {EventType::ReadyToPlay, EventType::Started, EventType::FinishedPlaying}, ErrorCode::None},
        EndCase{"MissingFile", [] { return Local("no-such-song.mkv"); }, {EventType::Error}, ErrorCode::LoadFailed},
        EndCase{"NotMedia", [] { return MediaFixtures::NotMedia(); }, {EventType::Error}, ErrorCode::DecodeFailed},
        // mpv plays what it can of a file cut short and ends it as a normal end of file.
        EndCase{"Truncated", [] { return MediaFixtures::Truncated(); },
                {EventType::ReadyToPlay, EventType::Started, EventType::FinishedPlaying}, ErrorCode::None},
        EndCase{"HttpFile", [] { return MpvEvents::server->Url("stereo.mkv"); },
                {EventType::ReadyToPlay, EventType::Started, EventType::FinishedPlaying}, ErrorCode::None},
        EndCase{"Http404", [] { return MpvEvents::server->Url("no-such-song.mkv"); }, {EventType::Error},
                ErrorCode::LoadFailed},
        EndCase{"HttpNotMedia", [] { return MpvEvents::server->Url("notmedia.mkv"); }, {EventType::Error},
                ErrorCode::DecodeFailed},
        EndCase{"RefusedPort", [] { return std::string("http://127.0.0.1:9/song.mkv"); }, {EventType::Error},
                ErrorCode::LoadFailed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(MediaEnd, ReportsTheRightEventsAndCode) {
    PlayerRun run;
    const std::string address = GetParam().address();
    ASSERT_TRUE(run.p().OpenMedia(address));
    EXPECT_EQ(run.p().MediaPath(), address);
    run.p().Play();  // asked at once, as a quick caller might; a failure still arrives as an event
    ASSERT_TRUE(run.PumpUntil([&] { return run.Has(EventType::FinishedPlaying) || run.Has(EventType::Error); }));
    std::vector<EventType> got;
    for (auto& e : run.events) got.push_back(e.first);
    EXPECT_EQ(got, GetParam().events);
    EXPECT_EQ(run.LastError(), GetParam().error);
    if (GetParam().error != ErrorCode::None) {
        EXPECT_FALSE(run.p().HasMedia());
        EXPECT_FALSE(run.p().IsPlaying());
        EXPECT_FALSE(run.p().LastErrorDetail().empty());
    } else {
        EXPECT_TRUE(run.p().IsFinished());
        EXPECT_TRUE(run.p().HasMedia());
    }
}

TEST(VideoPlayerTexts, EachCodeHasItsText) {
    EXPECT_STREQ(VideoPlayer::ErrorText(ErrorCode::LoadFailed), "LoadFailed");
    EXPECT_STREQ(VideoPlayer::ErrorText(ErrorCode::DecodeFailed), "DecodeFailed");
    EXPECT_EQ(static_cast<int>(ErrorCode::LoadFailed), 100);
    EXPECT_EQ(static_cast<int>(ErrorCode::DecodeFailed), 200);
}

TEST_F(MpvEvents, HttpStreamCarriesTheSound) {
    PlayerRun run;
    ASSERT_TRUE(run.Open(server->Url("stereo.mkv")));
    ASSERT_TRUE(run.PlayToEnd());
    WavClip clip = run.Capture();
    ASSERT_GT(clip.Seconds(), 2.5);
    EXPECT_NEAR(clip.PeakFrequency(0, 0.5, 2), MediaFixtures::kLeftHz, 0.5);
    EXPECT_NEAR(clip.PeakFrequency(1, 0.5, 2), MediaFixtures::kRightHz, 0.5);
}

TEST_F(MpvEvents, OpensPausedAndStartsOnlyWhenAsked) {
    PlayerRun run;
    const std::string address = MediaFixtures::Stereo();
    ASSERT_TRUE(run.Open(address));
    EXPECT_TRUE(run.p().HasMedia());
    EXPECT_TRUE(run.p().IsPaused());
    EXPECT_FALSE(run.p().IsPlaying());
    // Let the paused player settle on its first frame; it must not start by itself.
    ASSERT_TRUE(run.PumpUntil([&] { return run.p().GetSeekableTimeRange().duration > 0; }));
    for (int i = 0; i < 20; ++i) run.frame.Update(0.05);
    EXPECT_FALSE(run.Has(EventType::Started));
    // Still on its first frame: 0, or the 21 ms of the AAC encoder's priming when mpv reports
    // the audio stream's first timestamp (which of the two it reports first varies from run to run).
    EXPECT_LE(run.p().GetCurrentTime(), 0.0215);

    const auto range = run.p().GetSeekableTimeRange();
    EXPECT_EQ(range.start, 0);
    EXPECT_NEAR(range.duration, MediaFixtures::kClipSeconds, 0.1);
    EXPECT_TRUE(run.p().IsSeekable());
    EXPECT_FALSE(run.p().IsLive());
    EXPECT_FALSE(run.p().SeekToLiveTime());

    run.p().Play();
    ASSERT_TRUE(run.PumpUntil([&] { return run.Has(EventType::Started); }));
    EXPECT_TRUE(run.p().IsPlaying());
    ASSERT_TRUE(run.PumpUntil([&] { return run.Has(EventType::FinishedPlaying); }));
    EXPECT_FALSE(run.p().IsPlaying());
    EXPECT_NEAR(run.p().GetCurrentTime(), range.duration, 0.25);
    EXPECT_EQ(run.Count(EventType::Started), 1);

    run.p().CloseMedia();
    EXPECT_FALSE(run.p().HasMedia());
    EXPECT_EQ(run.p().MediaPath(), "");
    EXPECT_EQ(run.p().GetAudioTrackCount(), 0);
    EXPECT_EQ(run.p().GetSeekableTimeRange().duration, 0);
}

TEST_F(MpvEvents, FastSeekLandsOnAKeyFrameNearTheTime) {
    PlayerRun run;
    ASSERT_TRUE(run.Open(MediaFixtures::Stereo()));
    ASSERT_TRUE(run.PumpUntil([&] { return run.p().GetSeekableTimeRange().duration > 0; }));
    ASSERT_TRUE(run.p().SeekFast(1.7));
    // Key frames are half a second apart in the clip.
    ASSERT_TRUE(run.PumpUntil([&] { return run.p().GetCurrentTime() > 1.0; }));
    EXPECT_GE(run.p().GetCurrentTime(), 1.2);
    EXPECT_LE(run.p().GetCurrentTime(), 1.75);
    EXPECT_FALSE(run.p().SeekFast(std::nan("")));
}

TEST_F(MpvEvents, ReplayAfterTheEndPlaysAgain) {
    PlayerRun run;
    ASSERT_TRUE(run.Open(MediaFixtures::Stereo()));
    ASSERT_TRUE(run.PlayToEnd());
    ASSERT_EQ(run.Count(EventType::FinishedPlaying), 1);
    EXPECT_TRUE(run.p().IsFinished());
    ASSERT_TRUE(run.p().SeekFast(0));
    run.p().Play();
    ASSERT_TRUE(run.PumpUntil([&] { return run.Count(EventType::FinishedPlaying) == 2; }));
    EXPECT_EQ(run.Count(EventType::Error), 0);
}

TEST_F(MpvEvents, AnOpenReplacesTheMediaAndItsPendingEvents) {
    PlayerRun run;
    // The first address fails, but the second is opened before that is reported: only the
    // second media's events may arrive.
    ASSERT_TRUE(run.p().OpenMedia(server->Url("no-such-song.mkv")));
    ASSERT_TRUE(run.p().OpenMedia(MediaFixtures::Stereo()));
    ASSERT_TRUE(run.PlayToEnd());
    EXPECT_EQ(run.Count(EventType::Error), 0);
    EXPECT_EQ(run.Count(EventType::ReadyToPlay), 1);
    EXPECT_EQ(run.Count(EventType::FinishedPlaying), 1);
}

TEST_F(MpvEvents, EmptyAddressIsRefused) {
    PlayerRun run;
    EXPECT_FALSE(run.p().OpenMedia(""));
    EXPECT_FALSE(run.p().HasMedia());
}

// The first segment of the live playlist fetched after the given request index, or -1.
int FirstSegmentAfter(const std::vector<std::string>& paths, size_t from) {
    for (size_t i = from; i < paths.size(); ++i) {
        auto pos = paths[i].find("/seg");
        if (pos != std::string::npos) return std::stoi(paths[i].substr(pos + 4));
    }
    return -1;
}

TEST_F(MpvEvents, LivePlaylistIsLiveAndJumpsToItsNewestPart) {
    PlayerRun run;
    const std::string address = server->Url("hls-10s/live.m3u8");
    const size_t before = server->RequestedPaths().size();
    ASSERT_TRUE(run.Open(address));
    ASSERT_FALSE(run.Has(EventType::Error));
    EXPECT_TRUE(run.p().IsLive());
    EXPECT_FALSE(run.p().IsSeekable());
    const int firstOpened = FirstSegmentAfter(server->RequestedPaths(), before);
    EXPECT_GE(firstOpened, 2);  // the newest of a window of three, not the oldest

    const size_t reloadFrom = server->RequestedPaths().size();
    ASSERT_TRUE(run.p().SeekToLiveTime());
    ASSERT_TRUE(run.PumpUntil([&] { return run.Count(EventType::ReadyToPlay) == 2 || run.Has(EventType::Error); }));
    EXPECT_FALSE(run.Has(EventType::Error));
    EXPECT_EQ(run.p().MediaPath(), address);
    EXPECT_TRUE(run.p().IsLive());
    // The window has moved on meanwhile; playback picks up at its newest segment.
    EXPECT_GT(FirstSegmentAfter(server->RequestedPaths(), reloadFrom), firstOpened);
}

TEST_F(MpvEvents, FinishedPlaylistIsNotLive) {
    PlayerRun run;
    ASSERT_TRUE(run.Open(server->Url("hls-10s/vod.m3u8")));
    ASSERT_TRUE(run.PumpUntil([&] { return run.p().GetSeekableTimeRange().duration > 0; }));
    EXPECT_FALSE(run.p().IsLive());
    EXPECT_TRUE(run.p().IsSeekable());
    EXPECT_FALSE(run.p().SeekToLiveTime());
}

TEST_F(MpvEvents, SharedHandleOutlivesThePlayerStopped) {
    // A view holding the handle keeps it alive after the player is gone; the player leaves
    // it stopped, with no callback pointing at freed memory.
    std::shared_ptr<MpvHandle> handle;
    {
        PlayerRun run;
        ASSERT_TRUE(run.Open(MediaFixtures::Stereo()));
        run.p().Play();
        handle = run.p().SharedHandle();
        ASSERT_TRUE(handle);
    }
    ASSERT_NE(handle->get(), nullptr);
    int idle = 0;
    ASSERT_GE(handle->api().mpv_get_property(handle->get(), "idle-active", MPV_FORMAT_FLAG, &idle), 0);
    EXPECT_EQ(idle, 1);
    handle.reset();
}

TEST_F(MpvEvents, PlayerKeepsWorkingWhenTheViewLetsGoFirst) {
    PlayerRun run;
    run.p().SharedHandle().reset();
    { auto view = run.p().SharedHandle(); }
    ASSERT_TRUE(run.Open(MediaFixtures::Stereo()));
    ASSERT_TRUE(run.PlayToEnd());
    EXPECT_TRUE(run.Has(EventType::FinishedPlaying));
}

}  // namespace
}  // namespace ktv::test
