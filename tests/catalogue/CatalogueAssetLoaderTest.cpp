/*
 * A loader reads the catalogue file on its own thread and delivers the result to SongDataManager
 * during a frame on the main thread. The tests set the callbacks, call Start, then run frames
 * until Completed. A missing or damaged file must still complete, with an empty or partial
 * catalogue and an error in the log, so that start-up can go on. Destroying a loader early must
 * cancel its completion.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "CatalogueTestData.h"
#include "catalogue/CatalogueAsset.h"
#include "catalogue/CatalogueImage.h"
#include "catalogue/CatalogueAssetLoader.h"
#include "catalogue/GLCatalogueAssetLoader.h"
#include "catalogue/SongDataManager.h"
#include "support/TestServices.h"

namespace ktv {
namespace {

namespace fs = std::filesystem;

class CatalogueAssetLoaderTest : public testing::Test {
protected:
    void SetUp() override {
        // The folder comes from the test run, so the loader, given only a file name, looks in the
        // place where the asset is written here.
        assets = run.s().paths.streamingAssetsPath;
        fs::create_directories(assets);
        ASSERT_TRUE(WriteCatalogueAsset(assets + "/BookHolderSong.asset", test::TieCatalogue(300, 2), nullptr));
    }

    // Frames until the loader completes; the reader is a real thread, so a frame may come
    // before its data: a short real pause between frames, bounded at 10 s.
    void RunUntilCompleted(const CatalogueAssetLoader& loader) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!loader.Completed() && std::chrono::steady_clock::now() < deadline) {
            run.Frame(0.016);
            if (!loader.Completed()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A fatal assertion in a helper leaves just the helper; the calling test goes on and its
        // own checks fail too.
        ASSERT_TRUE(loader.Completed()) << "no completion within 10 s";
    }

    SongDataManager& catalogue() { return *SongDataManager::Instance(); }

    test::TestRun run;
    std::string assets;
};

TEST_F(CatalogueAssetLoaderTest, CompletesOnTheMainThreadInAFrame) {
    CatalogueAssetLoader loader;
    int calls = 0;
    // A default id belongs to no thread, so the comparison below fails if the callback never ran.
    std::thread::id completedOn;
    size_t songsAtCompletion = 0;
    loader.onLoadCompleted = [&] {
        ++calls;
        completedOn = std::this_thread::get_id();
        songsAtCompletion = catalogue().aAssetDataDic.size();
    };
    loader.Start();
    EXPECT_FALSE(loader.Completed());
    // The reader thread may already be done, but its data must wait for a frame.
    EXPECT_TRUE(catalogue().aAssetDataDic.empty()) << "nothing may be loaded outside a frame";
    RunUntilCompleted(loader);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(completedOn, std::this_thread::get_id());
    EXPECT_EQ(songsAtCompletion, 300u);  // the catalogue is filled before the callback runs
    EXPECT_EQ(catalogue().GetSongDataFromAsset("299")->id.view(), "299");
    loader.Start();  // a second start does nothing
    // Extra frames give a wrongly accepted second start the chance to call back again or add the
    // songs twice.
    for (int i = 0; i < 5; ++i) run.Frame(0.016);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(catalogue().aAssetDataDic.size(), 300u);
}

TEST_F(CatalogueAssetLoaderTest, MissingFileCompletesWithAnEmptyCatalogue) {
    CatalogueAssetLoader loader;
    // The folder and the usual asset exist, so just this name is missing.
    loader.songAssetReference = "Other.asset";
    bool completed = false;
    loader.onLoadCompleted = [&] { completed = true; };
    loader.Start();
    RunUntilCompleted(loader);
    EXPECT_TRUE(completed);
    EXPECT_TRUE(catalogue().aAssetDataDic.empty());
    EXPECT_TRUE(run.s().log.Contains("LoadDataFromAsset: no asset"));
    bool logged = false;
    for (const LogRecord& r : run.s().log.Records())
        logged = logged || (r.level == LogLevel::Error && r.text.find("Other.asset") != std::string::npos);
    EXPECT_TRUE(logged);
}

TEST_F(CatalogueAssetLoaderTest, DamagedFileCompletesWithTheRecordsBeforeTheDamage) {
    // A cut in the third checked chunk of the records keeps the records wholly inside the first two.
    std::string path = assets + "/BookHolderSong.asset";
    // The 300 songs from SetUp are replaced by 1000, enough for the records to reach a third
    // chunk.
    ASSERT_TRUE(WriteCatalogueAsset(path, test::TieCatalogue(1000, 2), nullptr));
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    auto sections = CatalogueAssetSections(bytes);
    ASSERT_TRUE(sections.has_value());
    // The sections are taken from the whole file before the cut, which falls 100 bytes into the
    // third chunk.
    fs::resize_file(path, (*sections)[kSecRecords].offset + 2 * kCatalogueChunkSize + 100);
    CatalogueAssetLoader loader;
    loader.Start();
    RunUntilCompleted(loader);
    // Integer division drops a record that straddles the end of the second chunk, since its last
    // bytes were never checked.
    EXPECT_EQ(catalogue().aAssetDataDic.size(), 2 * kCatalogueChunkSize / kCatalogueRecordSize);
    bool logged = false;
    for (const LogRecord& r : run.s().log.Records())
        logged = logged || (r.level == LogLevel::Error && r.text.find("truncated") != std::string::npos);
    EXPECT_TRUE(logged);
}

TEST_F(CatalogueAssetLoaderTest, PhoneVariantClosesTheLoadingPageThenShowsSubPageZero) {
    GLCatalogueAssetLoader loader;
    std::vector<std::string> calls;
    loader.onLoadCompleted = [&] { calls.push_back("completed"); };
    // The catalogue's size is noted at the moment of closing, so "close:300" proves the songs were
    // in place before the loading page went away.
    loader.loadingPageClose = [&] { calls.push_back("close:" + std::to_string(catalogue().aAssetDataDic.size())); };
    loader.subPageToggleEvent = [&](int index) { calls.push_back("sub:" + std::to_string(index)); };
    loader.Start();
    RunUntilCompleted(loader);
    // The exact list also shows that this variant does not call onLoadCompleted, though it was
    // set.
    EXPECT_EQ(calls, (std::vector<std::string>{"close:300", "sub:0"}));
}

TEST_F(CatalogueAssetLoaderTest, DestroyedBeforeCompletionNeverCompletes) {
    // Declared outside the inner scope, so the captured reference would still be valid if a late
    // completion ran.
    bool completed = false;
    {
        CatalogueAssetLoader loader;
        loader.onLoadCompleted = [&] { completed = true; };
        loader.Start();
    }  // joins the reader, drops the completion
    for (int i = 0; i < 5; ++i) run.Frame(0.016);
    EXPECT_FALSE(completed);
    EXPECT_TRUE(catalogue().aAssetDataDic.empty());
}

}  // namespace
}  // namespace ktv
