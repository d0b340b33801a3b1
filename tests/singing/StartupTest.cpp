/*
 * Starts the whole set of services against a temporary root and steps frames until the song
 * catalogue has been loaded. The asset has to be written before Start, and completion is seen only
 * by running frames. The tests tell the "tv" role from the "phone" role by the
 * CatalogueLoadCompleted flag, which is expected on the box alone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "catalogue/CatalogueAsset.h"
#include "catalogue/CatalogueAssetLoader.h"
#include "catalogue/SongDataManager.h"
#include "singing/GameManager.h"
#include "support/TestServices.h"

using namespace ktv;
using ktv::test::TempDir;
using ktv::test::TestRun;

namespace {

// A failed ASSERT in here returns from this helper only; the calling test is marked as failed but
// goes on.
void WriteAsset(const std::string& assetsDir, int songs) {
    BookHolderSong asset;
    for (int i = 0; i < songs; ++i) {
        auto s = std::make_shared<SongData>();
        s->id = "S" + std::to_string(i);
        s->title = "歌" + std::to_string(i);
        // The remainder keeps the day within 1 to 28, valid for February: i = 27 gives 28 and i =
        // 28 starts again at 1.
        s->add_date = "2025/2/" + std::to_string(1 + i % 28);
        asset.songDatas.push_back(s);
    }
    std::filesystem::create_directories(assetsDir);
    std::string error;
    ASSERT_TRUE(WriteCatalogueAsset(assetsDir + "/BookHolderSong.asset", asset, &error)) << error;
}

// Frames until cond holds; the asset is read on a real thread, so frames are spaced a little.
template <typename Cond>
bool RunUntil(TestRun& run, Cond cond) {
    // The limit of 2000 frames with 5 ms pauses allows at least 10 seconds before giving up.
    for (int i = 0; i < 2000 && !cond(); ++i) {
        run.Frame(1.0 / 60);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Asked once more, so a condition met by the very last frame still counts.
    return cond();
}

}  // namespace

TEST(Startup, TheBoxLoadsTheCatalogueAndRaisesTheFlagOnTheMainThread) {
    TempDir root;
    WriteAsset(Paths::UnderRoot(root.str()).streamingAssetsPath, 50);
    TestRun run("tv", root.str());
    run.s().Start();
    GameManager& gm = *run.s().gameManager;
    EXPECT_FALSE(gm.CatalogueLoadCompleted) << "the load completes in a later frame";
    ASSERT_TRUE(RunUntil(run, [&] { return gm.CatalogueLoadCompleted; }));
    // Ids run from S0 to S49, so finding the last one shows that the list was read to its end.
    EXPECT_TRUE(SongDataManager::Instance()->GetSongDataFromAsset("S49"));
    EXPECT_TRUE(gm.isTV());
}

TEST(Startup, AMissingAssetStillCompletesWithAnEmptyCatalogue) {
    TestRun run("tv");
    run.s().Start();
    GameManager& gm = *run.s().gameManager;
    ASSERT_TRUE(RunUntil(run, [&] { return gm.CatalogueLoadCompleted; }));
    EXPECT_FALSE(SongDataManager::Instance()->GetSongDataFromAsset("S0"));
}

TEST(Startup, ThePhoneLoadsTheCatalogueWithoutTheBoxFlag) {
    TempDir root;
    WriteAsset(Paths::UnderRoot(root.str()).streamingAssetsPath, 5);
    TestRun run("phone", root.str());
    run.s().Start();
    // The phone never raises the flag in this test, so the wait has to ask the loader itself.
    ASSERT_TRUE(RunUntil(run, [&] { return run.s().catalogueLoader->Completed(); }));
    EXPECT_TRUE(SongDataManager::Instance()->GetSongDataFromAsset("S4"));
    EXPECT_FALSE(run.s().gameManager->CatalogueLoadCompleted);
    EXPECT_FALSE(run.s().gameManager->isTV());
}
