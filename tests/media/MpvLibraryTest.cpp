// libmpv is opened when something plays, not linked: a player that only exists loads
// nothing, and a library that is missing or wrong gives a reason instead of a crash.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "MediaFixtures.h"
#include "PlayerRun.h"

namespace ktv::test {
namespace {

const std::string kLibmpv = "libmpv.so." + std::to_string(MPV_CLIENT_API_VERSION >> 16);

bool LibmpvLoaded() {
    void* h = dlopen(kLibmpv.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

struct OpenCase {
    const char* name;
    std::string file;
    const char* errorPart;  // in the reason given
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class MpvLibraryOpen : public ::testing::TestWithParam<OpenCase> {};

INSTANTIATE_TEST_SUITE_P(
    Refused, MpvLibraryOpen,
    ::testing::Values(OpenCase{"MissingFile", "/nonexistent/libmpv.so.2", "/nonexistent/libmpv.so.2"},
                      // A real library, but not libmpv: the first function is missing.
                      OpenCase{"NotLibmpv", "libc.so.6", "libc.so.6 has no mpv_client_api_version"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(MpvLibraryOpen, GivesTheReason) {
    std::string error;
    EXPECT_EQ(MpvApi::Open(GetParam().file, error), nullptr);
    EXPECT_NE(error.find(GetParam().errorPart), std::string::npos) << error;
}

TEST(MpvLibrary, TheSystemLibraryOpens) {
    std::string error;
    auto api = MpvApi::Open(kLibmpv, error);
    ASSERT_NE(api, nullptr) << error;
    EXPECT_EQ(api->mpv_client_api_version() >> 16, MPV_CLIENT_API_VERSION >> 16);
    ASSERT_NE(MpvApi::Get(), nullptr) << MpvApi::LoadError();
    EXPECT_EQ(MpvApi::LoadError(), "");
}

// In a process of its own (re-run by gtest), so no earlier test has loaded libmpv yet.
TEST(MpvLibrary, LoadedOnlyWhenSomethingPlays) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto fail = [](const char* why) {
                std::fprintf(stderr, "%s\n", why);
                std::exit(1);
            };
            if (LibmpvLoaded()) fail("loaded before any player");
            PlayerRun run;
            // What a run sets up before its first song must not start libmpv either.
            run.p().SetAudioOutput(AudioOutputMode::OneChannelToAll, 1);
            run.p().SetFloat(AudioMixer::kMusicVol, -6);
            run.frame.Update(0.016);
            if (LibmpvLoaded() || run.p().IsValid()) fail("loaded by a player that has not played");
            if (!run.Open(MediaFixtures::Stereo())) fail("the first media did not open");
            if (!LibmpvLoaded() || !run.p().IsValid()) fail("not loaded after opening media");
            if (!run.PlayToEnd() || !run.Has(PlayerRun::EventType::FinishedPlaying)) fail("did not play to the end");
            if (run.p().FilterChain().find("volume=-6dB") == std::string::npos)
                fail("the settings made before the start were lost");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ktv::test
