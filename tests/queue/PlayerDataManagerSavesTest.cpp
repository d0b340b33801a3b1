/*
 * Runs the application's start, pause and quit events on a temporary folder and checks what is
 * written to disk and what the next start makes of it. Each restart test closes one run in its own
 * scope and then builds another on the same folder, so the second run can know the earlier state
 * from the files alone. The login and QR callbacks are recorded during the start, and this shows
 * whether a stored login or setting was acted on and not merely loaded.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "queue/NrbfSaveData.h"
#include "queue/PlayerDataManager.h"
#include "queue/SaveSystem.h"
#include "singing/GameManager.h"
#include "support/TestServices.h"

using namespace ktv;
using ktv::test::TempDir;
using ktv::test::TestRun;

namespace {

// One start of the application on a persistent folder, with the links observed.
struct Start {
    TestRun run;
    std::vector<std::pair<std::string, std::string>> logins;
    std::vector<bool> qr;
    explicit Start(const TempDir& root) : run("tv", root.str()) {
        // The links must be set before Start() below, because the start itself calls them; set
        // later, they would miss the stored login and the QR state.
        auto& links = run.s().playerDataManager->links;
        links.pressLogin = [this](const std::string& a, const std::string& p) { logins.emplace_back(a, p); };
        links.setQrState = [this](bool v) { qr.push_back(v); };
        run.s().Start();
    }
    PlayerDataManager& pdm() { return *run.s().playerDataManager; }
    bool Exists(const char* file) { return std::filesystem::exists(SaveSystem::PathOf(file)); }
};

}  // namespace

TEST(StartAndSave, FirstRunThenBackgroundWritesFavouritesAndSettingsOnly) {
    TempDir root;
    Start first(root);
    EXPECT_TRUE(first.logins.empty());
    // With no settings file the default state 1 is still passed on, once, as true.
    EXPECT_EQ(first.qr, (std::vector<bool>{true}));
    EXPECT_EQ(first.pdm().m_settingData.qrState, 1);
    EXPECT_FLOAT_EQ(first.pdm().m_settingData.soundValue, 0.5f);
    EXPECT_TRUE(first.pdm().favoriteSongList.empty());
    EXPECT_TRUE(first.run.s().log.Contains("File not found in " + SaveSystem::PathOf("/Favorite.fun")));
    EXPECT_TRUE(first.run.s().log.Contains("File not found in " + SaveSystem::PathOf("/Setting.fun")));
    EXPECT_FALSE(first.Exists("/Setting.fun")) << "defaults are not written before a save";

    first.run.s().OnApplicationPause(false);
    EXPECT_FALSE(first.Exists("/Favorite.fun")) << "coming back saves nothing";
    first.run.s().OnApplicationPause(true);
    EXPECT_TRUE(first.Exists("/Favorite.fun"));
    EXPECT_TRUE(first.Exists("/Setting.fun"));
    EXPECT_FALSE(first.Exists("/Login.fun"));
    // Loaded back from disk, so this checks the written file and not the values the manager holds
    // in memory.
    auto settings = SaveSystem::LoadSettingData();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->qrState, 1);
    EXPECT_FLOAT_EQ(settings->soundValue, 0.5f);
    auto fav = SaveSystem::LoadFavData();
    ASSERT_TRUE(fav);
    EXPECT_TRUE(fav->favSongListToSave.empty());
}

TEST(StartAndSave, FavouritesAndSettingsSurviveARestart) {
    TempDir root;
    {
        Start first(root);
        auto video = std::make_shared<SongData>();
        video->id = "abcDEF12345";
        video->title = "線上直播 KTV";
        video->isYoutube = true;
        video->liveNow = true;
        auto song = std::make_shared<SongData>();
        song->id = "10001";
        song->title = "月亮代表我的心";
        song->add_DateTime = *DateTime::FromParts(2025, 2, 25);
        first.pdm().AddSongToFavList(song);
        first.pdm().AddSongToFavList(video);
        // Differs from the default of 0.5, so a start that failed to read the file would not pass.
        first.pdm().SetSoundValue(0.25f);
        first.run.s().OnApplicationQuit();
    }
    Start second(root);
    auto& fav = second.pdm().favoriteSongList;
    ASSERT_EQ(fav.size(), 2u);
    EXPECT_EQ(fav[0]->id, "10001");
    EXPECT_EQ(fav[0]->add_DateTime, *DateTime::FromParts(2025, 2, 25));
    EXPECT_EQ(fav[1]->id, "abcDEF12345");
    EXPECT_EQ(fav[1]->title, "線上直播 KTV");
    EXPECT_TRUE(fav[1]->isYoutube);
    EXPECT_TRUE(fav[1]->liveNow);
    EXPECT_FLOAT_EQ(second.pdm().m_settingData.soundValue, 0.25f);
}

TEST(StartAndSave, QrSettingIsSavedAtOnce) {
    TempDir root;
    {
        Start first(root);
        first.pdm().SaveQRState(0);  // no background or quit event follows
    }
    Start second(root);
    // The default state gives true, so false here can come only from the saved 0.
    EXPECT_EQ(second.qr, (std::vector<bool>{false}));
    EXPECT_EQ(second.pdm().m_settingData.qrState, 0);
}

TEST(StartAndSave, SavedLoginLogsInAgainUntilLogout) {
    TempDir root;
    {
        // This run is not started; it is there so that SaveSystem writes into the shared folder.
        TestRun run("tv", root.str());
        ASSERT_TRUE(SaveSystem::SaveLoginData(LoginData{"0912345678", "p@ss 密碼"}));
    }
    {
        Start second(root);
        ASSERT_EQ(second.logins.size(), 1u);
        EXPECT_EQ(second.logins[0].first, "0912345678");
        EXPECT_EQ(second.logins[0].second, "p@ss 密碼");
        bool loggedOut = false;
        // Replaced after the start, so these record what Logout does and nothing from the
        // automatic login before it.
        second.pdm().links.setLoginState = [&](bool v) { loggedOut = !v; };
        std::string toast;
        second.pdm().links.toast = [&](const std::string& t) { toast = t; };
        second.pdm().Logout();
        EXPECT_TRUE(loggedOut);
        EXPECT_EQ(toast, "登出成功");
    }
    Start third(root);
    EXPECT_TRUE(third.logins.empty());
}

TEST(StartAndSave, PlainLoginFileFromAnEarlierBuildStillLogsIn) {
    TempDir root;
    {
        TestRun run("tv", root.str());
        // Encoded directly instead of through SaveSystem, so the file holds the password as plain
        // text.
        auto bytes = NrbfSaveData::Encode(LoginData{"0987654321", "plain-pw"}, nullptr);
        ASSERT_TRUE(bytes);
        std::filesystem::create_directories(run.s().paths.persistentDataPath);
        // Binary mode keeps newline bytes unchanged on Windows. The stream is a temporary, so the
        // file is flushed and closed at the end of this statement, before the second start reads
        // it.
        std::ofstream(SaveSystem::PathOf("/Login.fun"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    }
    Start second(root);
    ASSERT_EQ(second.logins.size(), 1u);
    EXPECT_EQ(second.logins[0].second, "plain-pw");
}

TEST(StartAndSave, SetPlayerDataMakesTheMemberLoggedIn) {
    TestRun run;
    run.s().Start();
    PlayerDataManager& pdm = *run.s().playerDataManager;
    std::vector<std::string> order;
    pdm.links.myPanelSetPlayerData = [&](const MemberData& m) { order.push_back("panel " + m.username); };
    // Asks for the login state at the moment of the call, so the member must already count as
    // logged in by then. Both links write to one vector, which also fixes their order: data first,
    // then the check.
    pdm.links.myPanelCheckLogin = [&] { order.push_back("check " + std::string(run.s().gameManager->IsLogin() ? "in" : "out")); };
    MemberData m;
    m.account = "0911";
    m.username = "小明";
    pdm.SetPlayerData(m);
    EXPECT_EQ(pdm.m_memberData.account, "0911");
    EXPECT_EQ(order, (std::vector<std::string>{"panel 小明", "check in"}));
}
