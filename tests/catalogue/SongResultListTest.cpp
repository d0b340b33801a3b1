// Song results are written over the references of the previous result. On a catalogue read from
// the asset (every record in one block, so one owner) each result must still hold exactly what a
// fresh list would, and the references handed out must own their records.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "CatalogueTestData.h"
#include "catalogue/CatalogueAsset.h"
#include "catalogue/SongDataManager.h"
#include "support/TestServices.h"

namespace ktv {
namespace {

struct Query {
    const char* name;
    std::function<std::vector<SongRef>&(SongDataManager&)> run;
};

// Large, small and empty results, so a sequence of them grows and shrinks the list.
std::vector<Query> Queries() {
    return {
        {"all", [](SongDataManager& m) -> auto& { return m.GetAllSong(); }},
        {"full empty text", [](SongDataManager& m) -> auto& { return m.GetSongDataWithFullSearch(""); }},
        {"area", [](SongDataManager& m) -> auto& { return m.GetSorgDataBySort(SortType::Area, "香港"); }},
        {"search a", [](SongDataManager& m) -> auto& { return m.GetSongDataWithSearch("a"); }},
        {"search empty text", [](SongDataManager& m) -> auto& { return m.GetSongDataWithSearch(""); }},
        {"no such language", [](SongDataManager& m) -> auto& { return m.GetSorgDataBySort(SortType::Language, "火星語"); }},
        {"search zhuyin", [](SongDataManager& m) -> auto& { return m.GetSongDataWithSearch("ㄅㄆ"); }},
        {"full 愛", [](SongDataManager& m) -> auto& { return m.GetSongDataWithFullSearch("愛"); }},
        {"new", [](SongDataManager& m) -> auto& { return m.GetSongDataOrderByAddDate(); }},
        {"new ranking", [](SongDataManager& m) -> auto& { return m.GetSongDataOrderByAddDateAndCount(); }},
        {"most requested", [](SongDataManager& m) -> auto& { return m.GetSongDataOrderByRequestCount(); }},
        {"singer type", [](SongDataManager& m) -> auto& { return m.GetSorgDataBySort(SortType::SingerType, "男歌星"); }},
    };
}

std::vector<const SongData*> Records(const std::vector<SongRef>& list) {
    std::vector<const SongData*> out;
    for (const SongRef& s : list) out.push_back(s.get());
    return out;
}

class SongResultList : public testing::Test {
protected:
    void SetUp() override {
        BookHolderSong generated = test::TieCatalogue(3000, 11);
        for (size_t i = 0; i < generated.songDatas.size(); ++i) generated.songDatas[i]->request_count = int32_t(i % 17);
        std::string path = (run.dir.path() / "BookHolderSong.asset").string(), error;
        ASSERT_TRUE(WriteCatalogueAsset(path, generated, &error)) << error;
        asset = *ReadCatalogueAsset(path, &error);
        ASSERT_TRUE(error.empty()) << error;
        m = SongDataManager::Instance();
        m->LoadDataFromAsset(&asset);
        ASSERT_EQ(m->aAssetDataDic.size(), 3000u);
    }

    test::TestRun run;
    BookHolderSong asset;
    SongDataManager* m = nullptr;
};

TEST_F(SongResultList, AnyOrderOfQueriesGivesWhatAFreshListHolds) {
    const std::vector<Query> queries = Queries();
    std::vector<std::vector<const SongData*>> fresh;
    for (const Query& q : queries) {
        SongDataManager first;  // its list has never held anything
        first.LoadDataFromAsset(&asset);
        fresh.push_back(Records(q.run(first)));
    }
    ASSERT_EQ(fresh[1].size(), 6000u);
    ASSERT_TRUE(fresh[5].empty());

    std::vector<size_t> order;
    for (size_t k = 0; k < queries.size(); ++k) order.push_back(k);
    for (size_t k = queries.size(); k-- > 0;) order.push_back(k);
    for (size_t k = 0; k < queries.size(); ++k) order.insert(order.end(), {k, 1, k, 5});
    for (size_t k : order) EXPECT_EQ(Records(queries[k].run(*m)), fresh[k]) << queries[k].name;

    // A caller may change the shared list; the next result holds none of it.
    auto foreign = std::make_shared<SongData>();
    std::weak_ptr<SongData> foreignAlive = foreign;
    for (size_t k : {0u, 2u, 5u}) {
        m->rtSongDataList.insert(m->rtSongDataList.begin(), foreign);
        m->rtSongDataList.push_back(foreign);
        m->rtSongDataList.push_back(m->rtSongDataList[1]);
        EXPECT_EQ(Records(queries[k].run(*m)), fresh[k]) << queries[k].name << " after the list was changed";
    }
    foreign.reset();
    EXPECT_TRUE(foreignAlive.expired()) << "the lists keep no record that is not the catalogue's";
}

TEST_F(SongResultList, HandedOutReferencesOwnTheirRecordsAndNothingOutlivesThem) {
    m->GetSongDataWithFullSearch("");  // the largest result, then smaller ones
    m->GetSorgDataBySort(SortType::Area, "香港");
    std::vector<SongRef> kept = m->GetSongDataOrderByRequestCount();
    SongRef one = m->GetAllSong()[7];
    const std::string firstId = kept.front()->id.str(), oneId = one->id.str();
    std::weak_ptr<SongData> records = kept.front();

    asset = BookHolderSong{};
    run.services.reset();  // the catalogue and its result lists go
    ASSERT_FALSE(records.expired());
    EXPECT_EQ(kept.front()->id.view(), firstId);
    EXPECT_EQ(one->id.view(), oneId);
    kept.clear();
    one.reset();
    EXPECT_TRUE(records.expired()) << "no reference to the records is left behind";
}

}  // namespace
}  // namespace ktv
