// Every query of SongDataManager against a plain implementation of the same rules (one pass
// over the catalogue, then a stable sort) on catalogues full of ties and repeated values.
#include <gtest/gtest.h>
#include <unicode/coll.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include "CatalogueTestData.h"
#include "catalogue/CatalogueAsset.h"
#include "catalogue/SongDataManager.h"
#include "support/TestServices.h"

namespace ktv {
namespace {

// Answers each query by scanning the songs in catalogue order, with no index or cache. That order
// also settles ties, because the sorts are stable, so the list given to the constructor must be in
// the manager's own order.
class Reference {
public:
    explicit Reference(std::vector<SongRef> all) : songs(std::move(all)) {
        UErrorCode status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icu::Locale("zh", "TW"), status));
        // EXPECT is used because ASSERT contains a return statement that a constructor cannot
        // compile.
        EXPECT_TRUE(U_SUCCESS(status));
    }

    // Decides which initials field a search text is matched against. Empty text counts as Latin,
    // as do digits and underscores. One final newline is ignored, so "ab\n" is Latin while
    // "ab\n\n" is not.
    static bool IsLatin(std::string text) {
        if (!text.empty() && text.back() == '\n') text.pop_back();  // .NET's `$` also matches before a final "\n"
        static const std::regex pattern("^[a-zA-Z0-9_]*$");
        return std::regex_match(text, pattern);
    }

    std::vector<SongRef> Where(const std::function<bool(const SongData&)>& pred) const {
        std::vector<SongRef> out;
        for (const SongRef& s : songs)
            if (pred(*s)) out.push_back(s);
        return out;
    }

    // Lists the distinct values of a field in the order they first appear. The filter runs before
    // numbering, so indexes start at 1 and have no gaps: with moods 無, A, B and 無 filtered out, A
    // gets 1 and B gets 2.
    std::vector<SortData> Group(const std::vector<SongRef>& selected, Str SongData::*field, SortType type,
                                const std::string& sortString, const std::function<bool(Str)>& keep) const {
        std::vector<Str> values;
        for (const SongRef& s : selected)
            if (std::find(values.begin(), values.end(), (*s).*field) == values.end()) values.push_back((*s).*field);
        std::vector<SortData> out;
        for (Str v : values)
            if (keep(v)) out.push_back(SortData{int32_t(out.size() + 1), type, Str(sortString), v, v, false});
        return out;
    }

    // Kinds without a case here, Singer among them, give an empty list.
    std::vector<SortData> SortDatas(SortType type) const {
        auto all = [](Str) { return true; };
        switch (type) {
            case SortType::Language: return Group(songs, &SongData::language, type, "language", all);
            case SortType::Area: return Group(songs, &SongData::area, type, "area", all);
            case SortType::Mood: return Group(songs, &SongData::mood, type, "mood", [](Str v) { return v.view() != "無"; });
            case SortType::Tallent: {
                // The values are read from activity_tag1, while the groups are labelled
                // activity_tagEX. Songs without a tag form no group.
                auto groups = Group(songs, &SongData::activity_tag1, type, "activity_tagEX", [](Str v) { return !v.empty(); });
                // Tags are ordered by Taiwanese Chinese collation instead of first appearance. The
                // stable sort keeps the earlier one first if the collator finds two tags equal.
                std::stable_sort(groups.begin(), groups.end(), [&](const SortData& a, const SortData& b) {
                    UErrorCode status = U_ZERO_ERROR;
                    return collator->compareUTF8(a.targetValue.c_str(), b.targetValue.c_str(), status) == UCOL_LESS;
                });
                // Group numbered the entries by first appearance, so they must be renumbered after
                // the sort.
                for (size_t i = 0; i < groups.size(); ++i) groups[i].index = int32_t(i + 1);
                return groups;
            }
            default: return {};
        }
    }

    // Numbering starts again at 1 for each selection, so the same singer can have different
    // indexes in different queries.
    std::vector<SortData> Singers(const std::vector<SongRef>& selected) const {
        return Group(selected, &SongData::singer, SortType::Singer, "singer", [](Str) { return true; });
    }

    // Works on its own copy of the list. Songs with equal ticks keep their catalogue order.
    static std::vector<SongRef> NewestFirst(std::vector<SongRef> list) {
        std::stable_sort(list.begin(), list.end(),
                         [](const SongRef& a, const SongRef& b) { return a->add_DateTime.ticks > b->add_DateTime.ticks; });
        return list;
    }

    // The value must equal the whole field, byte for byte. A kind that is not in the map gives no
    // songs.
    std::vector<SongRef> BySort(SortType type, const std::string& value) const {
        std::map<SortType, Str SongData::*> fields = {{SortType::Singer, &SongData::singer},
                                                      {SortType::Language, &SongData::language},
                                                      {SortType::Area, &SongData::area},
                                                      {SortType::Mood, &SongData::mood},
                                                      {SortType::Tallent, &SongData::activity_tag1}};
        auto it = fields.find(type);
        if (it == fields.end()) return {};
        auto field = it->second;
        return NewestFirst(Where([&](const SongData& s) { return (s.*field).view() == value; }));
    }

    // Latin text is lowercased and matched as a prefix of the Latin initials; anything else is
    // matched unchanged against the Zhuyin initials. So "A" finds what "a" finds, and "aㄅ" goes to
    // Zhuyin. For "ab\n" the Latin field is chosen, but the newline stays in the prefix and has to
    // match too. Empty text is a prefix of everything and returns all songs.
    std::vector<SongRef> Initials(const std::string& text, Str SongData::*latin, Str SongData::*zhuyin) const {
        if (IsLatin(text)) {
            std::string lower = text;
            for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
            return Where([&](const SongData& s) { return (s.*latin).view().starts_with(lower); });
        }
        return Where([&](const SongData& s) { return (s.*zhuyin).view().starts_with(text); });
    }

    // Title matches come first, then singer matches, each in catalogue order and case-sensitive. A
    // song that matches both ways is listed twice, so empty text on 71 songs gives 142 entries.
    std::vector<SongRef> Full(const std::string& text) const {
        auto out = Where([&](const SongData& s) { return s.title.view().find(text) != std::string_view::npos; });
        auto bySinger = Where([&](const SongData& s) { return s.singer.view().find(text) != std::string_view::npos; });
        out.insert(out.end(), bySinger.begin(), bySinger.end());
        return out;
    }

    // Callers sort before cutting, so a tie at the seventieth place is settled by the sort order.
    // Shorter lists come back whole.
    static std::vector<SongRef> First70(std::vector<SongRef> list) {
        if (list.size() > 70) list.resize(70);
        return list;
    }

    // Newest first, then the higher request count among songs with the same ticks, then catalogue
    // order.
    std::vector<SongRef> NewRank() const {
        auto list = songs;
        std::stable_sort(list.begin(), list.end(), [](const SongRef& a, const SongRef& b) {
            if (a->add_DateTime.ticks != b->add_DateTime.ticks) return a->add_DateTime.ticks > b->add_DateTime.ticks;
            return a->request_count > b->request_count;
        });
        return First70(list);
    }

    std::vector<SongRef> Hot() const {
        auto list = songs;
        std::stable_sort(list.begin(), list.end(),
                         [](const SongRef& a, const SongRef& b) { return a->request_count > b->request_count; });
        return First70(list);
    }

    // The list is fixed, but the ranked queries read request_count from the records on each call.
    // The count tests rely on these references reaching the records the manager updates, as the
    // reference is never told the new counts.
    const std::vector<SongRef> songs;
    std::unique_ptr<icu::Collator> collator;
};

// Builds all strings of length 0 to maxLen over the alphabet, shortest first. Eight symbols and
// length 3 give 1 + 8 + 64 + 512 = 585 strings.
std::vector<std::string> Strings(const std::vector<std::string>& alphabet, size_t maxLen) {
    std::vector<std::string> out = {""};
    std::vector<std::string> level = {""};
    for (size_t len = 1; len <= maxLen; ++len) {
        std::vector<std::string> next;
        for (const std::string& s : level)
            for (const std::string& a : alphabet) next.push_back(s + a);
        out.insert(out.end(), next.begin(), next.end());
        // The move empties next, so it must follow the insert above.
        level = std::move(next);
    }
    return out;
}

// Adds a value meant to match no song, so callers also test the empty result, and an empty
// catalogue still yields one query.
std::vector<std::string> Distinct(const std::vector<SongRef>& songs, Str SongData::*field) {
    std::set<std::string> values;
    for (const SongRef& s : songs) values.insert(((*s).*field).str());
    values.insert("no such value");
    return {values.begin(), values.end()};
}

// A view must hold exactly the list: the same count, and every page the same songs. Pages are
// asked out of order too (a lazily filled view fills only as far as asked).
template <typename View, typename Item>
void ExpectView(View& view, const std::vector<Item>& expected, const std::string& what) {
    std::vector<Item> page;
    const size_t n = expected.size();
    for (size_t size : {size_t(7), size_t(1), size_t(64)}) {
        // Starts in the middle, then goes back to the front, to the last item, to the end and past
        // it. The check on n avoids n - 1 wrapping to a huge value for an empty list.
        for (size_t first : {n / 2, size_t(0), n > 0 ? n - 1 : 0, size_t(7), n, n + 5}) {
            size_t got = view.Page(first, size, page);
            // Both ends are clamped to the list. With 71 items, a page of 7 from 70 expects one
            // item, and a page from 76 expects none.
            std::vector<Item> want(expected.begin() + long(std::min(first, n)), expected.begin() + long(std::min(n, first + size)));
            ASSERT_EQ(got, want.size()) << what << " page at " << first << " of " << size;
            ASSERT_EQ(page, want) << what << " page at " << first << " of " << size;
        }
    }
    // The size is asked for after the pages, so a view is paged before it has to know its full
    // count.
    EXPECT_EQ(view.size(), n) << what;
    // Asks for one item more than exists, so a surplus entry at the end would show up.
    view.Page(0, n + 1, page);
    EXPECT_EQ(page, expected) << what << " whole";
}

// Songs: the catalogue's size; from a file: the catalogue reads an asset file as it lies
// (written, then opened) instead of indexing records in memory.
struct Case {
    size_t songs;
    bool fromFile;
};

class CatalogueQueryReference : public testing::TestWithParam<Case> {
protected:
    size_t Songs() const { return GetParam().songs; }
    // Loads the same catalogue data either from memory or through a written and reopened file,
    // then builds the reference from what the manager holds. A failed ASSERT here makes GoogleTest
    // skip the test body.
    void SetUp() override {
        asset = test::TieCatalogue(Songs(), 11);
        m = SongDataManager::Instance();
        if (GetParam().fromFile) {
            const std::string path = (dir.path() / "BookHolderSong.asset").string();
            std::string error;
            ASSERT_TRUE(WriteCatalogueAsset(path, asset, &error)) << error;
            auto opened = OpenCatalogueAsset(path, &error);
            ASSERT_TRUE(opened && opened->image) << error;
            // The opened asset replaces the generated one, so the manager is loaded from the
            // file's contents.
            asset = std::move(*opened);
        }
        m->LoadDataFromAsset(&asset);
        ASSERT_EQ(m->aAssetDataDic.size(), Songs());
        // By position, which leaves an opened file's records unbuilt until the queries meet them.
        std::vector<SongRef> all;
        for (size_t i = 0; i < Songs(); ++i) all.push_back(m->aAssetDataDic[i]);
        // Position order in the manager becomes the reference's tie-breaking order.
        ref = std::make_unique<Reference>(std::move(all));
    }

    // Compares the four ranked queries, each as a list and as a view. The expected lists are
    // sorted afresh on each call, so they follow the current request counts; when names the moment
    // in failure messages.
    void CheckRanked(const std::string& when) {
        EXPECT_EQ(m->GetAllSong(), Reference::NewestFirst(ref->songs)) << when;
        EXPECT_EQ(m->GetSongDataOrderByAddDate(), Reference::First70(Reference::NewestFirst(ref->songs))) << when;
        EXPECT_EQ(m->GetSongDataOrderByAddDateAndCount(), ref->NewRank()) << when;
        EXPECT_EQ(m->GetSongDataOrderByRequestCount(), ref->Hot()) << when;
        ExpectView(m->ViewAllSong(), Reference::NewestFirst(ref->songs), "all songs " + when);
        ExpectView(m->ViewSongDataOrderByAddDate(), Reference::First70(Reference::NewestFirst(ref->songs)), "new " + when);
        ExpectView(m->ViewSongDataOrderByAddDateAndCount(), ref->NewRank(), "new ranking " + when);
        ExpectView(m->ViewSongDataOrderByRequestCount(), ref->Hot(), "most requested " + when);
    }

    // Members are destroyed in reverse order: the reference and the asset go before the directory
    // holding the asset's file, and run goes last.
    test::TestRun run;
    test::TempDir dir;
    BookHolderSong asset;
    SongDataManager* m = nullptr;
    std::unique_ptr<Reference> ref;
};

// Checks song and singer searches, as lists and as views, against the same expected results.
TEST_P(CatalogueQueryReference, InitialsSearches) {
    std::vector<std::string> texts = Strings({"a", "b", "c", "A", "B", "1", "_", "x"}, 3);
    // The space is not a Latin character here, so these texts all go to the Zhuyin field, apart
    // from the empty string.
    for (const std::string& z : Strings({"ㄅ", "ㄆ", "ㄇ", "ㄞ", " "}, 2)) texts.push_back(z);
    // Texts on the border between the two fields: a mix of scripts, a space or a hyphen sends the
    // search to Zhuyin, while "ab\n" still counts as Latin.
    for (const char* mixed : {"ㄅa", "aㄅ", "a b", "ab\n", "ㄅ\n", "-", "愛"}) texts.push_back(mixed);
    for (const std::string& t : texts) {
        auto songs = ref->Initials(t, &SongData::title_pinyin_first_char, &SongData::title_zhuyin_first_char);
        // Picks the songs whose singer initials match, then reduces them to distinct singers,
        // numbered within this search.
        auto singers = ref->Singers(ref->Initials(t, &SongData::singer_pinyin_first_char, &SongData::singer_zhuyin_first_char));
        EXPECT_EQ(m->GetSongDataWithSearch(t), songs) << "song search '" << t << "'";
        EXPECT_EQ(m->GetSortDataWithSearch(t), singers) << "singer search '" << t << "'";
        ExpectView(m->ViewSongDataWithSearch(t), songs, "song search view '" + t + "'");
        ExpectView(m->ViewSortDataWithSearch(t), singers, "singer search view '" + t + "'");
        // A first page alone, then the count (a screen's order of asking).
        std::vector<SongRef> page;
        m->ViewSongDataWithSearch(t).Page(0, 7, page);
        EXPECT_EQ(m->ViewSongDataWithSearch(t).size(), songs.size()) << t;
    }
}

TEST_P(CatalogueQueryReference, FreeTextSearch) {
    // Includes the empty string, which is found in every title and every singer.
    std::vector<std::string> texts = Strings({"愛", "你", "ab", "A", "b", "的"}, 2);
    // 歌手1 is also part of 歌手12, so a search for the shorter name must return the songs of both.
    for (const char* t : {"歌手1", "歌手12", "手", "Ab愛", "bA", "愛愛愛愛", "\n"}) texts.push_back(t);
    for (const std::string& t : texts) {
        EXPECT_EQ(m->GetSongDataWithFullSearch(t), ref->Full(t)) << t;
        ExpectView(m->ViewSongDataWithFullSearch(t), ref->Full(t), "free text view '" + t + "'");
    }
}

TEST_P(CatalogueQueryReference, CategoriesAndSingers) {
    // Also covers kinds that have no groups, for which the reference returns an empty list.
    for (int type = 0; type <= 6; ++type)
        EXPECT_EQ(m->GetSortDatas(SortType(type)), ref->SortDatas(SortType(type))) << "kind " << type;
    EXPECT_EQ(m->GetSingerData(), ref->Singers(ref->songs));
    ExpectView(m->ViewSingerData(), ref->Singers(ref->songs), "all singers view");
    for (const std::string& sex : Distinct(ref->songs, &SongData::sex)) {
        auto singers = ref->Singers(ref->Where([&](const SongData& s) { return s.sex.view() == sex; }));
        EXPECT_EQ(m->GetSingerData(sex), singers) << sex;
        ExpectView(m->ViewSingerData(sex), singers, "singers view " + sex);
    }
    std::map<SortType, Str SongData::*> fields = {{SortType::Singer, &SongData::singer},
                                                  {SortType::Language, &SongData::language},
                                                  {SortType::Area, &SongData::area},
                                                  {SortType::Mood, &SongData::mood},
                                                  {SortType::Tallent, &SongData::activity_tag1}};
    for (const auto& [type, field] : fields)
        for (const std::string& value : Distinct(ref->songs, field)) {
            EXPECT_EQ(m->GetSorgDataBySort(type, value), ref->BySort(type, value)) << int(type) << " " << value;
            ExpectView(m->ViewSorgDataBySort(type, value), ref->BySort(type, value), "category view " + value);
        }
    // SingerType has no field to filter by, so its view must be empty even when there are songs.
    ExpectView(m->ViewSorgDataBySort(SortType::SingerType, ""), std::vector<SongRef>{}, "singer type view");
}

TEST_P(CatalogueQueryReference, LookupById) {
    for (const SongRef& s : ref->songs) ASSERT_EQ(m->GetSongDataFromAsset(s->id.view()), s) << s->id.view();
    // Ids are compared as text: "01" and "1 " must not be taken for the number 1, and a miss
    // returns nullptr.
    for (const char* missing : {"", "-1", "S1", "1 ", "01", "999999"}) EXPECT_EQ(m->GetSongDataFromAsset(missing), nullptr) << missing;
}

TEST_P(CatalogueQueryReference, RankedListsFollowCountChanges) {
    CheckRanked("after load");
    // A fixed start value makes each run apply the same changes, so a failure can be repeated.
    uint64_t state = 5;
    // A linear congruential generator that relies on unsigned 64-bit wraparound. The shift drops
    // the low bits, which repeat after short periods. The bound must not be zero.
    auto next = [&state](uint64_t bound) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % bound;
    };
    for (int round = 0; round < 6; ++round) {
        std::vector<SongRequestData> counts;
        // Rounds alternate between 40 changes and one. Rounds 0 and 3 apply them one at a time and
        // the others as a batch, so both ways of updating see large and small sets.
        size_t changes = round % 2 ? 1 : 40;
        // Ids are drawn from slightly more than the catalogue size, which also keeps the bound
        // above zero for an empty catalogue. An id can repeat within a round. Counts are 0 to 5,
        // or that times 500 about one time in four, so ties and big jumps both occur.
        for (size_t k = 0; k < changes; ++k)
            counts.push_back({0, int32_t(next(Songs() + 5)), int32_t(next(6)) * (next(4) == 0 ? 500 : 1)});
        if (round % 3 == 0) {
            for (const auto& c : counts) m->SetSongRequestData(c);
        } else {
            m->LoadSongRequestCount(counts);
        }
        CheckRanked("round " + std::to_string(round));
    }
    // The top songs losing their counts one by one drain the kept top lists past their spare
    // entries (they are rebuilt); songs climbing from the bottom enter them.
    std::vector<SongRef> hot = m->GetSongDataOrderByRequestCount();
    // An empty catalogue has no top song to take and would make next divide by zero.
    for (int round = 0; round < 400 && Songs() > 0; ++round) {
        const SongRef& top = m->GetSongDataOrderByRequestCount().front();
        // The leading song drops to -1, 0 or 1, so the next one takes its place in the following
        // round. Ids have to be numeric text for stoi.
        m->SetSongRequestData({0, std::stoi(top->id.str()), int32_t(next(3)) - 1});
        // Every seventh round a random song gets a count of up to 899, which can lift it into the
        // top list.
        if (round % 7 == 0) m->SetSongRequestData({0, int32_t(next(Songs())), int32_t(next(900))});
        // The full comparison runs in 11 of the 400 rounds; the final check below covers the end
        // state.
        if (round % 37 == 0) CheckRanked("draining, round " + std::to_string(round));
    }
    CheckRanked("drained");
}

// Sizes 70 and 71 lie on either side of the cut made by First70, while 0 and 1 cover the empty and
// single-song cases.
INSTANTIATE_TEST_SUITE_P(Sizes, CatalogueQueryReference,
                         testing::Values(Case{0, false}, Case{1, false}, Case{70, false}, Case{71, false},
                                         Case{3000, false}, Case{0, true}, Case{1, true}, Case{71, true},
                                         Case{3000, true}),
                         [](const testing::TestParamInfo<Case>& info) {
                             // Test names must be unique and may not contain punctuation, so the
                             // file variant gets a plain suffix, as in Songs71FromFile.
                             return "Songs" + std::to_string(info.param.songs) + (info.param.fromFile ? "FromFile" : "");
                         });

}  // namespace
}  // namespace ktv
