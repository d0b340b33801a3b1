/*
 * Checks how SongDataManager loads a song asset and answers the catalogue's queries: categories,
 * singers, initials search, free-text search and ranked lists. Tests build records with MakeSong,
 * load them into the shared instance, then flatten the results to ids or "index:value" strings for
 * comparison. Loading has to come first, since queries work on the loaded records. Query results
 * are references to lists the manager refills, so a result has to be checked or copied before the
 * next query of the same kind. The last two tests cover the preset lists, which need no loaded
 * songs.
 */
#include <gtest/gtest.h>

#include "CatalogueTestData.h"
#include "catalogue/SingerSortDataSet.h"
#include "catalogue/SongDataManager.h"
#include "catalogue/SongSortDataSet.h"
#include "support/TestServices.h"

namespace ktv {
namespace {

using test::MakeSong;

std::vector<std::string> Ids(const std::vector<SongRef>& songs) {
    std::vector<std::string> ids;
    for (const SongRef& s : songs) ids.push_back(s->id.str());
    return ids;
}

// "index:targetValue" per entry, the shape the screens show.
std::vector<std::string> Entries(const std::vector<SortData>& list) {
    std::vector<std::string> out;
    for (const SortData& d : list) out.push_back(std::to_string(d.index) + ":" + d.targetValue.str());
    return out;
}

class SongDataManagerTest : public testing::Test {
protected:
    // The asset is moved into the fixture, not left local, so a test can compare the loaded
    // records with asset.songDatas afterwards.
    SongDataManager& Load(std::vector<SongRef> songs) {
        asset = test::MakeAsset(std::move(songs));
        SongDataManager::Instance()->LoadDataFromAsset(&asset);
        return *SongDataManager::Instance();
    }
    Logger& log() { return run.s().log; }

    test::TestRun run;
    BookHolderSong asset;
};

TEST_F(SongDataManagerTest, LoadKeepsAssetOrderAndTheSameRecords) {
    // The ids are out of numeric order, so any sorting by the load would show. The marker 下午 means
    // afternoon, which turns 03:04:05 into 15:04:05.
    auto& m = Load({MakeSong({{"id", "30"}}), MakeSong({{"id", "10"}, {"add_date", "2025/2/25 下午 03:04:05"}}),
                    MakeSong({{"id", "20"}})});
    ASSERT_EQ(m.aAssetDataDic.size(), 3u);
    std::vector<std::string> ids;
    for (const SongRef& s : m.aAssetDataDic) ids.push_back(s->id.str());
    EXPECT_EQ(ids, (std::vector<std::string>{"30", "10", "20"}));
    EXPECT_EQ(m.GetSongDataFromAsset("10").get(), asset.songDatas[1].get());  // shared, not copied
    EXPECT_EQ(asset.songDatas[1]->add_DateTime, *DateTime::FromParts(2025, 2, 25, 15, 4, 5));
    EXPECT_EQ(m.GetSongDataFromAsset("99"), nullptr);
    EXPECT_EQ(m.GetSongDataFromAsset(""), nullptr);
}

// The loaded list holds the ids that remain in the catalogue, and lastId is the id the log must
// name. That need not be the failing record's id: a date that does not parse fails before its id
// is noted, so DateNotParsing names 1, while a repeated id is noted first, so RepeatedId names the
// second 1 and not 2.
struct StopCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> idAndDate;
    std::vector<std::string> loaded;
    std::string lastId;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class LoadStops : public testing::TestWithParam<StopCase> {};

TEST_P(LoadStops, AtTheFirstFailingRecordAndLogsTheLastId) {
    test::TestRun run;
    BookHolderSong asset;
    for (const auto& [id, date] : GetParam().idAndDate) asset.songDatas.push_back(MakeSong({{"id", id}, {"add_date", date}}));
    SongDataManager& m = *SongDataManager::Instance();
    // A bad record ends the load instead of being skipped: in RepeatedId, song 3 is valid but
    // never reached, while 1 and 2 stay usable.
    m.LoadDataFromAsset(&asset);
    std::vector<std::string> ids;
    for (const SongRef& s : m.aAssetDataDic) ids.push_back(s->id.str());
    EXPECT_EQ(ids, GetParam().loaded);
    EXPECT_TRUE(run.s().log.Contains("LoadDataFromAsset stopped at id: " + GetParam().lastId));
    EXPECT_EQ(m.GetAllSong().size(), GetParam().loaded.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadStops,
    testing::Values(
        StopCase{"RepeatedId",
                 {{"1", "2025/1/1"}, {"2", "2025/1/2"}, {"1", "2025/1/3"}, {"3", "2025/1/4"}},
                 {"1", "2"},
                 "1"},
        StopCase{"DateNotParsing", {{"1", "2025/1/1"}, {"2", "2025/2/30"}, {"3", "2025/1/4"}}, {"1"}, "1"},
        StopCase{"EmptyDateOnFirst", {{"1", ""}, {"2", "2025/1/4"}}, {}, ""},
        StopCase{"RepeatedEmptyId", {{"", "2025/1/1"}, {"", "2025/1/1"}}, {""}, ""}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST_F(SongDataManagerTest, AbsentAssetLeavesTheCatalogueEmpty) {
    auto& m = *SongDataManager::Instance();
    // A null asset is logged, and the queries after it must return empty lists rather than fail.
    m.LoadDataFromAsset(nullptr);
    EXPECT_TRUE(log().Contains("LoadDataFromAsset: no asset"));
    EXPECT_TRUE(m.aAssetDataDic.empty());
    EXPECT_TRUE(m.GetAllSong().empty());
    EXPECT_TRUE(m.GetSortDatas(SortType::Language).empty());
    EXPECT_TRUE(m.GetSongDataWithSearch("").empty());
}

TEST_F(SongDataManagerTest, RequestCountsApplyByDecimalIdAndSkipUnknownIds) {
    auto& m = Load({MakeSong({{"id", "7"}}), MakeSong({{"id", "42"}}), MakeSong({{"id", "-3"}})});
    EXPECT_EQ(Ids(m.GetSongDataOrderByRequestCount()), (std::vector<std::string>{"7", "42", "-3"}));
    // In each row the second number is the song id and the third its count, so {1, 42, 9} gives
    // song 42 nine requests. Id 1000 matches no record and must not create one.
    m.LoadSongRequestCount({{1, 42, 9}, {2, 1000, 50}, {3, -3, 4}});
    EXPECT_EQ(m.GetSongDataFromAsset("42")->request_count, 9);
    EXPECT_EQ(m.GetSongDataFromAsset("-3")->request_count, 4);
    EXPECT_EQ(m.GetSongDataFromAsset("1000"), nullptr);
    EXPECT_EQ(Ids(m.GetSongDataOrderByRequestCount()), (std::vector<std::string>{"42", "-3", "7"}));
    m.SetSongRequestData({0, 7, 100});
    EXPECT_EQ(Ids(m.GetSongDataOrderByRequestCount()), (std::vector<std::string>{"7", "42", "-3"}));
    // No record here sets add_date, so the dates tie and the counts 100, 9 and 4 decide.
    EXPECT_EQ(Ids(m.GetSongDataOrderByAddDateAndCount()), (std::vector<std::string>{"7", "42", "-3"}));
}

TEST_F(SongDataManagerTest, CategoryEntriesFollowFirstAppearanceAndLeaveOutNone) {
    // Song 3 repeats L1 and adds no entry. Song 2's mood 無 is left out before numbering, so M2
    // gets index 2 and there is no gap.
    auto& m = Load({MakeSong({{"id", "1"}, {"language", "L1"}, {"mood", "M1"}, {"activity_tag1", ""}}),
                    MakeSong({{"id", "2"}, {"language", "L2"}, {"mood", "無"}, {"activity_tag1", "B"}}),
                    MakeSong({{"id", "3"}, {"language", "L1"}, {"mood", "M2"}, {"activity_tag1", "A"}}),
                    MakeSong({{"id", "4"}, {"language", "L3"}, {"mood", "M1"}, {"activity_tag1", "B"}})});
    // This reference shows whatever the latest GetSortDatas call produced, so its checks must come
    // before the Mood query.
    auto& languages = m.GetSortDatas(SortType::Language);
    EXPECT_EQ(Entries(languages), (std::vector<std::string>{"1:L1", "2:L2", "3:L3"}));
    EXPECT_EQ(languages[0].sortString.view(), "language");
    EXPECT_EQ(languages[0].sortType, SortType::Language);
    EXPECT_EQ(languages[0].sortPicturePath, languages[0].targetValue);
    EXPECT_EQ(Entries(m.GetSortDatas(SortType::Mood)), (std::vector<std::string>{"1:M1", "2:M2"}));
    // Talent tags are sorted rather than kept in order of appearance: B occurs first, yet A gets
    // index 1. The empty tag of song 1 is dropped, unlike the empty area below.
    auto& tags = m.GetSortDatas(SortType::Tallent);
    EXPECT_EQ(Entries(tags), (std::vector<std::string>{"1:A", "2:B"}));
    EXPECT_EQ(tags[0].sortString.view(), "activity_tagEX");
    EXPECT_EQ(Entries(m.GetSortDatas(SortType::Area)), (std::vector<std::string>{"1:"}));  // empty is a value
    EXPECT_TRUE(m.GetSortDatas(SortType::Singer).empty());
    EXPECT_TRUE(m.GetSortDatas(SortType::SingerType).empty());
    EXPECT_TRUE(m.GetSortDatas(static_cast<SortType>(42)).empty());
    // The talent list's songs select on activity_tag1.
    EXPECT_EQ(Ids(m.GetSorgDataBySort(SortType::Tallent, "B")), (std::vector<std::string>{"2", "4"}));
}

TEST_F(SongDataManagerTest, TalentShowsFollowTheTraditionalChineseCollation) {
    // zh-TW orders Han by stroke count (人 2, 大 3, 王 4, 愛 13, 龍 16), which code points do
    // not (愛 U+611B comes before 王 U+738B), and puts Han before Latin; Latin ignores case first.
    auto& m = Load({MakeSong({{"id", "1"}, {"activity_tag1", "龍"}}), MakeSong({{"id", "2"}, {"activity_tag1", "b"}}),
                    MakeSong({{"id", "3"}, {"activity_tag1", "愛"}}), MakeSong({{"id", "4"}, {"activity_tag1", "王"}}),
                    MakeSong({{"id", "5"}, {"activity_tag1", "A"}}), MakeSong({{"id", "6"}, {"activity_tag1", "人"}}),
                    MakeSong({{"id", "7"}, {"activity_tag1", "大"}})});
    EXPECT_EQ(Entries(m.GetSortDatas(SortType::Tallent)),
              (std::vector<std::string>{"1:人", "2:大", "3:王", "4:愛", "5:龍", "6:A", "7:b"}));
}

TEST_F(SongDataManagerTest, SongsOfACategoryAreNewestFirstWithTiesInCatalogueOrder) {
    // tieA and tieB name the same day without and with leading zeros, so they compare equal and
    // the sort must be stable to keep tieA first.
    auto& m = Load({MakeSong({{"id", "old"}, {"singer", "X"}, {"add_date", "2020/1/1"}}),
                    MakeSong({{"id", "tieA"}, {"singer", "X"}, {"add_date", "2024/5/5"}}),
                    MakeSong({{"id", "other"}, {"singer", "Y"}, {"add_date", "2025/1/1"}}),
                    MakeSong({{"id", "new"}, {"singer", "X"}, {"add_date", "2025/1/1"}}),
                    MakeSong({{"id", "tieB"}, {"singer", "X"}, {"add_date", "2024/05/05"}})});
    EXPECT_EQ(Ids(m.GetSorgDataBySort(SortType::Singer, "X")), (std::vector<std::string>{"new", "tieA", "tieB", "old"}));
    EXPECT_TRUE(m.GetSorgDataBySort(SortType::Singer, "x").empty());  // exact, case-sensitive
    EXPECT_TRUE(m.GetSorgDataBySort(SortType::SingerType, "X").empty());
}

TEST_F(SongDataManagerTest, SingerListsPerCategoryAndOverall) {
    // The kind belongs to each record, not to the singer: 甲 appears as 男歌星 in songs 1 and 5 and as
    // 團體 in song 3, so both lists hold 甲 once.
    auto& m = Load({MakeSong({{"id", "1"}, {"singer", "甲"}, {"sex", "男歌星"}}),
                    MakeSong({{"id", "2"}, {"singer", "乙"}, {"sex", "女歌星"}}),
                    MakeSong({{"id", "3"}, {"singer", "甲"}, {"sex", "團體"}}),
                    MakeSong({{"id", "4"}, {"singer", "丙"}, {"sex", "男歌星"}}),
                    MakeSong({{"id", "5"}, {"singer", "甲"}, {"sex", "男歌星"}})});
    auto& all = m.GetSingerData();
    EXPECT_EQ(Entries(all), (std::vector<std::string>{"1:甲", "2:乙", "3:丙"}));
    EXPECT_EQ(all[0].sortString.view(), "singer");
    EXPECT_EQ(all[0].sortType, SortType::Singer);
    EXPECT_EQ(Entries(m.GetSingerData("男歌星")), (std::vector<std::string>{"1:甲", "2:丙"}));
    EXPECT_EQ(Entries(m.GetSingerData("團體")), (std::vector<std::string>{"1:甲"}));  // listed in both kinds
    EXPECT_TRUE(m.GetSingerData("其他").empty());
}

TEST_F(SongDataManagerTest, ResultListsAreReusedObjects) {
    auto& m = Load({MakeSong({{"id", "1"}, {"singer", "甲"}, {"language", "國語"}})});
    // Singer and category queries share rtSortdataList, and song queries share rtSongDataList. A
    // caller that needs a result beyond the next query has to copy it.
    std::vector<SortData>& singers = m.GetSingerData();
    ASSERT_EQ(Entries(singers), (std::vector<std::string>{"1:甲"}));
    std::vector<SortData>& languages = m.GetSortDatas(SortType::Language);
    EXPECT_EQ(&singers, &languages);
    EXPECT_EQ(&singers, &m.rtSortdataList);
    EXPECT_EQ(Entries(singers), (std::vector<std::string>{"1:國語"}));  // what the first caller holds changed
    std::vector<SongRef>& all = m.GetAllSong();
    EXPECT_EQ(&all, &m.GetSongDataWithFullSearch("nothing"));
    EXPECT_TRUE(all.empty());
    EXPECT_EQ(&all, &m.rtSongDataList);
}

// logsEn is true when the text counts as Latin and is matched against the pinyin initials;
// otherwise the zhuyin initials are used.
struct SearchCase {
    const char* name;
    const char* text;
    std::vector<std::string> ids;
    bool logsEn;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class InitialsSearch : public testing::TestWithParam<SearchCase> {
protected:
    void SetUp() override {
        // Songs 6 and 7 separate the two case rules. The Latin search lowers the text but not the
        // key, so WA in song 6 is not found; the zhuyin search lowers neither, so Wㄨ finds song 6
        // and not wㄨ in song 7.
        asset = test::MakeAsset({
            MakeSong({{"id", "1"}, {"title_pinyin_first_char", "wai"}, {"title_zhuyin_first_char", "ㄨㄞ"}}),
            MakeSong({{"id", "2"}, {"title_pinyin_first_char", "wa"}, {"title_zhuyin_first_char", "ㄨㄚ"}}),
            MakeSong({{"id", "3"}, {"title_pinyin_first_char", "n"}, {"title_zhuyin_first_char", "ㄋ"}}),
            MakeSong({{"id", "4"}, {"title_pinyin_first_char", "12_"}, {"title_zhuyin_first_char", "12_"}}),
            MakeSong({{"id", "5"}, {"title_pinyin_first_char", "w"}, {"title_zhuyin_first_char", "ㄨ"}}),
            MakeSong({{"id", "6"}, {"title_pinyin_first_char", "WA"}, {"title_zhuyin_first_char", "Wㄨ"}}),
            MakeSong({{"id", "7"}, {"title_pinyin_first_char", "x"}, {"title_zhuyin_first_char", "wㄨ"}}),
        });
        SongDataManager::Instance()->LoadDataFromAsset(&asset);
    }
    test::TestRun run;
    BookHolderSong asset;
};

TEST_P(InitialsSearch, MatchesPrefixesInCatalogueOrder) {
    const SearchCase& c = GetParam();
    // Entries logged while loading are dropped, so the count below covers this one search.
    run.s().log.Clear();
    EXPECT_EQ(Ids(SongDataManager::Instance()->GetSongDataWithSearch(c.text)), c.ids);
    EXPECT_EQ(run.s().log.Count("EN"), c.logsEn ? 1u : 0u);
}

// Letters, digits and underscore make a text Latin; the empty text counts as Latin too and is a
// prefix of each key. A single space is enough to switch to zhuyin. A trailing newline is not, but
// it stays in the compared text, so that case logs EN and finds nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, InitialsSearch,
    testing::Values(SearchCase{"EmptyMatchesAll", "", {"1", "2", "3", "4", "5", "6", "7"}, true},
                    SearchCase{"Latin", "wa", {"1", "2"}, true},
                    SearchCase{"LatinUpperCaseIsLowered", "WA", {"1", "2"}, true},
                    SearchCase{"LatinSingleLetter", "w", {"1", "2", "5"}, true},
                    SearchCase{"DigitsAndUnderscoreAreLatin", "12_", {"4"}, true},
                    SearchCase{"Zhuyin", "ㄨ", {"1", "2", "5"}, false},
                    SearchCase{"ZhuyinLonger", "ㄨㄞ", {"1"}, false},
                    SearchCase{"ZhuyinTextIsNotCaseFolded", "Wㄨ", {"6"}, false},
                    SearchCase{"SpaceMakesItZhuyin", "w a", {}, false},
                    SearchCase{"TrailingNewlineStillLatin", "wa\n", {}, true},
                    SearchCase{"LongerThanAnyKey", "waiwai", {}, true}),
    [](const testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

TEST_F(SongDataManagerTest, SingerSearchGivesOneEntryPerSingerInFirstMatchOrder) {
    auto& m = Load({MakeSong({{"id", "1"}, {"singer", "周杰倫"}, {"singer_pinyin_first_char", "zjl"}}),
                    MakeSong({{"id", "2"}, {"singer", "張學友"}, {"singer_pinyin_first_char", "zxy"}}),
                    MakeSong({{"id", "3"}, {"singer", "周杰倫"}, {"singer_pinyin_first_char", "zjl"}}),
                    MakeSong({{"id", "4"}, {"singer", "蔡依林"}, {"singer_pinyin_first_char", "cyl"}}),
                    MakeSong({{"id", "5"}, {"singer", "周杰倫"}, {"singer_pinyin_first_char", "zjl"}})});
    // Z is lowered to z and matches songs 1, 2, 3 and 5; the repeats of 周杰倫 collapse into the
    // entry made by song 1. No record sets zhuyin singer initials, so ㄓ finds none.
    auto& found = m.GetSortDataWithSearch("Z");
    EXPECT_EQ(Entries(found), (std::vector<std::string>{"1:周杰倫", "2:張學友"}));
    EXPECT_EQ(found[1].sortString.view(), "singer");
    EXPECT_TRUE(log().Contains("EN"));
    EXPECT_TRUE(m.GetSortDataWithSearch("ㄓ").empty());
}

TEST_F(SongDataManagerTest, FreeTextSearchListsTitleMatchesThenSingerMatches) {
    auto& m = Load({MakeSong({{"id", "1"}, {"title", "愛你"}, {"singer", "王"}}),
                    MakeSong({{"id", "2"}, {"title", "心"}, {"singer", "愛愛"}}),
                    MakeSong({{"id", "3"}, {"title", "我愛"}, {"singer", "愛"}}),
                    MakeSong({{"id", "4"}, {"title", "Love"}, {"singer", "love"}})});
    // Titles are searched first and singers second, without removing duplicates. Song 3 matches in
    // both passes, through 我愛 and 愛, and is listed twice; the empty text matches each song in
    // both.
    EXPECT_EQ(Ids(m.GetSongDataWithFullSearch("愛")), (std::vector<std::string>{"1", "3", "2", "3"}));
    EXPECT_EQ(Ids(m.GetSongDataWithFullSearch("Love")), (std::vector<std::string>{"4"}));  // case-sensitive
    EXPECT_EQ(Ids(m.GetSongDataWithFullSearch("")), (std::vector<std::string>{"1", "2", "3", "4", "1", "2", "3", "4"}));
    // Song 1's title ends in 你 and song 2's is 心, so a search over joined titles would report a
    // match here.
    EXPECT_EQ(Ids(m.GetSongDataWithFullSearch("你心")), (std::vector<std::string>{}));  // never across two titles
    log().Clear();
    m.GetSongDataWithFullSearch("love");
    EXPECT_EQ(log().Count("EN"), 1u);
    // The count stays at 1 after this search, because 愛 is not Latin and logs no EN.
    m.GetSongDataWithFullSearch("愛");
    EXPECT_EQ(log().Count("EN"), 1u);
}

TEST_F(SongDataManagerTest, RankedListsAreCappedAtSeventyExactly) {
    std::vector<SongRef> songs;
    // Eighty songs share the higher count, so the cut at 70 falls inside a group of equals. Ties
    // must keep catalogue order to yield ids 0 to 69; an unstable sort could let in some of 70 to
    // 79.
    for (int i = 0; i < 100; ++i) songs.push_back(MakeSong({{"id", std::to_string(i)}, {"request_count", i < 80 ? "5" : "1"}}));
    auto& m = Load(std::move(songs));
    std::vector<std::string> first70;
    for (int i = 0; i < 70; ++i) first70.push_back(std::to_string(i));
    EXPECT_EQ(Ids(m.GetSongDataOrderByAddDate()), first70);
    EXPECT_EQ(Ids(m.GetSongDataOrderByAddDateAndCount()), first70);
    EXPECT_EQ(Ids(m.GetSongDataOrderByRequestCount()), first70);
    EXPECT_EQ(m.GetAllSong().size(), 100u);
}

TEST_F(SongDataManagerTest, RankedListsWithFewSongsHoldThemAll) {
    auto& m = Load({MakeSong({{"id", "a"}, {"add_date", "2020/1/1"}, {"request_count", "1"}}),
                    MakeSong({{"id", "b"}, {"add_date", "2021/1/1"}, {"request_count", "1"}}),
                    MakeSong({{"id", "c"}, {"add_date", "2021/1/1"}, {"request_count", "8"}})});
    // Songs b and c tie on date. The plain date list keeps them in catalogue order, the second
    // list puts c first for its count of 8, and the third ignores dates, so a comes before the
    // newer b.
    EXPECT_EQ(Ids(m.GetSongDataOrderByAddDate()), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(Ids(m.GetSongDataOrderByAddDateAndCount()), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(Ids(m.GetSongDataOrderByRequestCount()), (std::vector<std::string>{"c", "a", "b"}));
}

TEST_F(SongDataManagerTest, SingerPresetsAreSexEntries) {
    SingerSortDataSet set;
    set.sortString = {"男歌星", "女歌星", "歐美歌星"};
    // The argument does not change the result: 7 here and 0 below give the same list. Entries have
    // the type Singer while their sortString names the field sex.
    auto& list = set.GetSetSortData(7);
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"1:男歌星", "2:女歌星", "3:歐美歌星"}));
    for (const SortData& d : list) {
        EXPECT_EQ(d.sortType, SortType::Singer);
        EXPECT_EQ(d.sortString.view(), "sex");
        EXPECT_EQ(d.sortPicturePath, d.targetValue);
    }
    EXPECT_EQ(&list, &set.GetSetSortData(0));
    EXPECT_EQ(list.size(), 3u);  // rebuilt, not appended
}

TEST_F(SongDataManagerTest, SongPresetsTakeTheirKindFromThePosition) {
    SongSortDataSet set;
    set.sortString = {"熱門", "地區", "心情", "選秀", "歌手類別", "多一個"};
    // The kind follows the position and not the text: 地區 is second and gets Area. A sixth text
    // goes past the named kinds and becomes the raw value 6, which the log shows as a number.
    auto& list = set.GetSetSortData(0);
    std::vector<SortType> kinds;
    for (const SortData& d : list) {
        kinds.push_back(d.sortType);
        EXPECT_TRUE(d.sortString.empty());
        EXPECT_TRUE(d.sortPicturePath.empty());
    }
    EXPECT_EQ(kinds, (std::vector<SortType>{SortType::Language, SortType::Area, SortType::Mood, SortType::Tallent,
                                            SortType::SingerType, static_cast<SortType>(6)}));
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"1:熱門", "2:地區", "3:心情", "4:選秀", "5:歌手類別", "6:多一個"}));
    for (const char* name : {"Language", "Area", "Mood", "Tallent", "SingerType", "6"}) EXPECT_TRUE(log().Contains(name)) << name;

    SortDataPreset base;
    base.sortString = {"x"};
    // The base builds no entries even when it has a text; the derived sets above do.
    EXPECT_TRUE(base.GetSetSortData(0).empty());
}

}  // namespace
}  // namespace ktv
