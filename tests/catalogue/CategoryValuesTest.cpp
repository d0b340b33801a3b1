// Categories with many distinct values: the index numbers a field of few values on the fly and
// falls back to a pass of its own past 256 values; both must give the same lists.
#include <gtest/gtest.h>

#include "CatalogueTestData.h"
#include "catalogue/SongDataManager.h"
#include "support/TestServices.h"

namespace ktv {
namespace {

struct ManyValues {
    const char* name;
    Str SongData::*field;
    SortType type;
    size_t distinct;
};

class CategoryValues : public testing::TestWithParam<ManyValues> {};

TEST_P(CategoryValues, ListAndSongsFollowFirstAppearanceAndCatalogueOrder) {
    const ManyValues& c = GetParam();
    test::TestRun run;
    std::vector<SongRef> songs;
    const size_t count = 3 * c.distinct;
    // Values first appear in the order v0, v1, ...; every value has three songs, one dated later.
    for (size_t i = 0; i < count; ++i) {
        SongRef s = test::MakeSong({{"id", std::to_string(i)}, {"add_date", i % 7 == 0 ? "2025/3/1" : "2025/2/25"}});
        (*s).*c.field = Str("v" + std::to_string(i % c.distinct));
        songs.push_back(s);
    }
    BookHolderSong asset = test::MakeAsset(songs);
    SongDataManager& m = *SongDataManager::Instance();
    m.LoadDataFromAsset(&asset);
    ASSERT_EQ(m.aAssetDataDic.size(), count);

    const auto& entries = m.GetSortDatas(c.type);
    ASSERT_EQ(entries.size(), c.distinct);
    for (size_t k = 0; k < entries.size(); ++k) {
        EXPECT_EQ(entries[k].index, int32_t(k + 1));
        EXPECT_EQ(entries[k].targetValue.view(), "v" + std::to_string(k));
    }
    for (size_t v : {size_t(0), c.distinct / 2, c.distinct - 1}) {
        std::vector<std::string> expected;  // newest first, equal dates in catalogue order
        for (bool later : {true, false})
            for (size_t i = v; i < count; i += c.distinct)
                if ((i % 7 == 0) == later) expected.push_back(std::to_string(i));
        std::vector<std::string> got;
        for (const SongRef& s : m.GetSorgDataBySort(c.type, "v" + std::to_string(v))) got.push_back(s->id.str());
        EXPECT_EQ(got, expected) << "v" << v;
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, CategoryValues,
                         testing::Values(ManyValues{"Language255", &SongData::language, SortType::Language, 255},
                                         ManyValues{"Language256", &SongData::language, SortType::Language, 256},
                                         ManyValues{"Language257", &SongData::language, SortType::Language, 257},
                                         ManyValues{"Area300", &SongData::area, SortType::Area, 300},
                                         ManyValues{"Mood256", &SongData::mood, SortType::Mood, 256},
                                         ManyValues{"Mood1000", &SongData::mood, SortType::Mood, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ktv
