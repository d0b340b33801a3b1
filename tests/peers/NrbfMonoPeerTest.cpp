// Our save files against Mono's BinaryFormatter, both ways, field by field.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

#include "support/RunCommand.h"
#include "queue/NrbfReader.h"
#include "queue/NrbfSaveData.h"
#include "queue/SaveSystem.h"
#include "queue/SaveTestSupport.h"

using namespace ktv;
using namespace ktv::test;
namespace fs = std::filesystem;

namespace {

bool PeerAvailable() { return std::string(KTV_PEER_EXE).size() > 0 && fs::exists(KTV_PEER_EXE); }

#define REQUIRE_PEER() \
    if (!PeerAvailable()) GTEST_SKIP() << "mono / mcs not installed (scripts/install-deps.sh installs them)"

// Runs the peer; returns its exit status, its standard output in *out.
int RunPeer(const std::string& args, std::string* out) {
    CommandResult r = RunCommand(std::string(KTV_MONO) + " " + KTV_PEER_EXE + " " + args + " 2>&1");
    *out = r.out;
    return r.status;
}

nlohmann::json PeerRead(const std::string& file, const char* kind) {
    std::string out;
    int rc = RunPeer("read " + file + " " + kind, &out);
    EXPECT_EQ(rc, 0) << out;
    if (rc != 0) return nullptr;
    return nlohmann::json::parse(out);
}

FavSaveData PeerLikeFavourites() {
    FavSaveData fav;
    auto a = SampleSong(1, *DateTime::FromParts(2025, 2, 25, 0, 0, 0, DateTimeKind::Unspecified));
    auto b = SampleSong(2, DateTime{*DateTime::FromParts(2024, 12, 31, 23, 59, 59, DateTimeKind::Utc)});
    b->add_DateTime.ticks += 1234567;
    auto c = SampleSong(3, *DateTime::FromParts(2023, 7, 1, 8, 30, 0, DateTimeKind::Local));
    c->activity_tagEX = "";
    fav.favSongListToSave = {a, b, OnlineVideo("dQw4w9WgXcQ", "直播：夜市人生 🎤", true), a, c};
    return fav;
}

void ExpectFavMatches(const FavSaveData& fav, const nlohmann::json& j) {
    const auto& songs = j.at("favSongListToSave");
    ASSERT_EQ(songs.size(), fav.favSongListToSave.size());
    for (size_t i = 0; i < songs.size(); ++i)
        ExpectSongMatchesJson(*fav.favSongListToSave[i], songs[i], "favourite " + std::to_string(i));
}

TEST(NrbfMonoPeer, WeReadWhatMonoWrites) {
    REQUIRE_PEER();
    SaveRun run;
    std::string data = run.services->paths.persistentDataPath;
    fs::create_directories(data);
    std::string out;
    ASSERT_EQ(RunPeer("write " + data, &out), 0) << out;

    // The peer's list has spare capacity, so its array carries null padding past _size.
    std::string error;
    auto g = NrbfReader::Read(ReadBytes(data + "/Favorite.fun"), &error);
    ASSERT_TRUE(g) << error;
    const auto* list = g->ResolveAs<NrbfClassObject>(*g->RootClass()->Member("favSongListToSave"));
    ASSERT_TRUE(list);
    const auto* items = g->ResolveAs<NrbfArrayObject>(*list->Member("_items"));
    ASSERT_TRUE(items);
    EXPECT_GT(items->elements.size(), size_t(std::get<int32_t>(*list->Member("_size"))));

    auto fav = SaveSystem::LoadFavData();
    ASSERT_TRUE(fav);
    nlohmann::json expected = ReadJson(data + "/Favorite.json");
    ExpectFavMatches(*fav, expected);
    EXPECT_EQ(expected.at("sameRecord"), nlohmann::json::array({"0=3"}));
    EXPECT_EQ(fav->favSongListToSave[0], fav->favSongListToSave[3]);
    // What the comparison covered: each kind, Chinese text, an online video.
    EXPECT_EQ(fav->favSongListToSave[0]->add_DateTime.kind, DateTimeKind::Unspecified);
    EXPECT_EQ(fav->favSongListToSave[1]->add_DateTime.kind, DateTimeKind::Utc);
    EXPECT_EQ(fav->favSongListToSave[4]->add_DateTime.kind, DateTimeKind::Local);
    EXPECT_EQ(fav->favSongListToSave[0]->singer, "鄧麗君");
    EXPECT_TRUE(fav->favSongListToSave[2]->isYoutube && fav->favSongListToSave[2]->liveNow);

    bool wasPlain = false;
    auto login = SaveSystem::LoadLoginData(&wasPlain);
    ASSERT_TRUE(login);
    nlohmann::json l = ReadJson(data + "/Login.json");
    EXPECT_EQ(login->account, l.at("account").get<std::string>());
    EXPECT_EQ(login->password, l.at("password").get<std::string>());
    EXPECT_TRUE(wasPlain);  // the peer writes the plain form of older builds

    auto setting = SaveSystem::LoadSettingData();
    ASSERT_TRUE(setting);
    nlohmann::json s = ReadJson(data + "/Setting.json");
    EXPECT_EQ(setting->qrState, s.at("qrState").get<int32_t>());
    EXPECT_EQ(setting->soundValue, s.at("soundValue").get<float>());
}

TEST(NrbfMonoPeer, MonoReadsWhatWeWrite) {
    REQUIRE_PEER();
    SaveRun run;
    FavSaveData fav = PeerLikeFavourites();
    ASSERT_TRUE(SaveSystem::SaveFavData(fav));
    nlohmann::json j = PeerRead(run.DataPath("/Favorite.fun"), "fav");
    ASSERT_FALSE(j.is_null());
    ExpectFavMatches(fav, j);
    EXPECT_EQ(j.at("sameRecord"), nlohmann::json::array({"0=3"}));

    ASSERT_TRUE(SaveSystem::SaveSettingData(SettingSaveData{0, 0.3f}));
    j = PeerRead(run.DataPath("/Setting.fun"), "setting");
    ASSERT_FALSE(j.is_null());
    EXPECT_EQ(j.at("qrState"), 0);
    EXPECT_EQ(j.at("soundValue").get<float>(), 0.3f);

    // The peer sees the protected form, exactly as the file holds it.
    ASSERT_TRUE(SaveSystem::SaveLoginData(LoginData{"會員0912", "密碼"}));
    j = PeerRead(run.DataPath("/Login.fun"), "login");
    ASSERT_FALSE(j.is_null());
    EXPECT_EQ(j.at("account"), "會員0912");
    auto stored = NrbfSaveData::Decode(ReadBytes(run.DataPath("/Login.fun")), nullptr);
    ASSERT_TRUE(stored);
    EXPECT_EQ(j.at("password"), std::get<LoginData>(*stored).password);
    EXPECT_EQ(j.at("password").get<std::string>().rfind("ktv1:", 0), 0u);
}

TEST(NrbfMonoPeer, MonoReadsEmptyAndLargeLists) {
    REQUIRE_PEER();
    SaveRun run;
    for (int count : {0, 1, 4, 1000}) {
        FavSaveData fav;
        for (int i = 0; i < count; ++i)
            fav.favSongListToSave.push_back(SampleSong(i, DateTime{DateTime::kTicksPerDay * (730000 + i),
                                                                   DateTimeKind(i % 3)}));
        ASSERT_TRUE(SaveSystem::SaveFavData(fav));
        nlohmann::json j = PeerRead(run.DataPath("/Favorite.fun"), "fav");
        ASSERT_FALSE(j.is_null()) << count;
        ExpectFavMatches(fav, j);
    }
}

}  // namespace
