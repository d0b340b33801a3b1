/*
 * Builds one catalogue of 20000 songs from a fixed seed and checks its records for repeatability,
 * unique ids, search initials, and the spread of singers, categories, dates and request counts.
 * The suite shares that catalogue through a static pointer, so the tests read it and must not
 * change it. Text is judged by characters, not bytes: names and titles are decoded from UTF-8
 * before their length or script is checked. Most limits are ranges or shares of the catalogue
 * size, so they belong to this size and seed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <tuple>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "catalogue/CatalogueGenerator.h"
#include "catalogue/ZhTwDate.h"

using namespace ktv;

namespace {

// Turns UTF-8 into code points, taking the sequence length from the lead byte. 愛 is E6 84 9B: 0xE6
// gives n = 3 and cp = 6, then 0x84 gives 0x184 and 0x9B gives 0x611B. Malformed input is not
// rejected; a sequence cut off at the end stops at the last byte, and i then passes the size and
// ends the loop.
std::u32string Decode(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        for (size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out += cp;
        i += n;
    }
    return out;
}

// Covers the basic CJK block alone, so a character from an extension block fails the initials
// test.
bool IsHan(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }
// Runs from ㄅ to ㄩ; tone marks lie outside the range and do not count as initials.
bool IsBopomofo(char32_t c) { return c >= 0x3105 && c <= 0x3129; }
// Empty text is not Latin, and one digit or hyphen is enough to make a text non-Latin. The cast is
// needed because isalpha is undefined for negative char values, which UTF-8 bytes can be.
bool IsLatinText(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || std::isalpha(static_cast<unsigned char>(c)); });
}

class Generator : public ::testing::Test {
protected:
    // GoogleTest runs this once before the first test of the suite, and the matching tear-down
    // after the last one deletes the catalogue.
    static void SetUpTestSuite() { catalogue = new BookHolderSong(GenerateCatalogue(20000, 2025)); }
    static void TearDownTestSuite() { delete catalogue; }
    static BookHolderSong* catalogue;
    const std::vector<SongRef>& songs() const { return catalogue->songDatas; }
};
BookHolderSong* Generator::catalogue = nullptr;

TEST_F(Generator, SameSeedSameRecordsOtherSeedOthers) {
    BookHolderSong again = GenerateCatalogue(20000, 2025);
    ASSERT_EQ(again.songDatas.size(), songs().size());
    // Records are compared by content through the dereference. ASSERT stops at the first
    // difference instead of printing thousands.
    for (size_t i = 0; i < songs().size(); ++i) ASSERT_TRUE(*again.songDatas[i] == *songs()[i]) << "song " << i;

    BookHolderSong other = GenerateCatalogue(20000, 2026);
    size_t sameTitle = 0;
    for (size_t i = 0; i < songs().size(); ++i) sameTitle += other.songDatas[i]->title == songs()[i]->title;
    // Two seeds may still give the same title at the same position by chance, so up to 1999
    // matches in 20000 are accepted.
    EXPECT_LT(sameTitle, songs().size() / 10);
    EXPECT_TRUE(GenerateCatalogue(0, 1).songDatas.empty());
    EXPECT_EQ(GenerateCatalogue(1, 1).songDatas.size(), 1u);
}

TEST_F(Generator, IdsAreUniqueAndNameTheVideoFile) {
    std::unordered_set<std::string> ids;
    for (const SongRef& s : songs()) {
        EXPECT_TRUE(ids.insert(s->id.str()).second) << s->id.view();
        EXPECT_EQ(s->video_file.str(), s->id.str() + ".mp4");
    }
}

// The initials fields must be what a singer types to find the song: one symbol per Han
// character (or per Latin word), and the same character always gives the same symbols.
TEST_F(Generator, InitialsMatchTheCharacters) {
    std::map<char32_t, std::pair<char32_t, char>> seen;  // character -> (Zhuyin, pinyin letter)
    // Conflicts are counted and reported once at the end. The other two counters show how often
    // each branch of the check ran.
    size_t conflicts = 0, latin = 0, han = 0;
    // A failed ASSERT leaves just this lambda, so the loop below goes on with the next name or
    // title.
    auto check = [&](Str text, Str zhuyin, Str pinyin) {
        if (IsLatinText(text.view())) {
            ++latin;
            std::string expectedPinyin, expectedZhuyin;
            bool start = true;
            // A letter counts when it follows a space or opens the text: "Hey Jude" must give "hj"
            // for pinyin and "HJ" for Zhuyin. Repeated spaces keep start true and add nothing.
            for (char c : text.view()) {
                if (start && c != ' ') {
                    expectedPinyin += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    expectedZhuyin += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                }
                start = c == ' ';
            }
            EXPECT_EQ(pinyin.str(), expectedPinyin) << text.view();
            EXPECT_EQ(zhuyin.str(), expectedZhuyin) << text.view();
            return;
        }
        ++han;
        std::u32string t = Decode(text.view()), z = Decode(zhuyin.view());
        std::string_view p = pinyin.view();
        // Both sizes must be checked before the loop, which indexes all three strings with the
        // same i. The pinyin can stay undecoded because each initial is one ASCII letter.
        ASSERT_EQ(z.size(), t.size()) << text.view();
        ASSERT_EQ(p.size(), t.size()) << text.view();
        for (size_t i = 0; i < t.size(); ++i) {
            ASSERT_TRUE(IsHan(t[i])) << text.view();
            ASSERT_TRUE(IsBopomofo(z[i])) << zhuyin.view();
            ASSERT_TRUE(p[i] >= 'a' && p[i] <= 'z') << pinyin.view();
            // The first reading met for a character is kept, since try_emplace leaves an existing
            // entry alone; a later different reading counts as a conflict.
            auto [it, added] = seen.try_emplace(t[i], z[i], p[i]);
            if (!added && it->second != std::make_pair(z[i], p[i])) ++conflicts;
        }
    };
    for (const SongRef& s : songs()) {
        check(s->title, s->title_zhuyin_first_char, s->title_pinyin_first_char);
        check(s->singer, s->singer_zhuyin_first_char, s->singer_pinyin_first_char);
    }
    EXPECT_EQ(conflicts, 0u);
    // Without these minimums the test could pass with one of the branches hardly used. There are
    // 40000 checks in all, two per song.
    EXPECT_GT(latin, 1000u);
    EXPECT_GT(han, 20000u);
    EXPECT_GT(seen.size(), 300u);
    // Readings checked by hand, one per kind of initial: consonants, retroflexes, y-/w- and
    // syllables without an initial.
    const std::vector<std::tuple<char32_t, char32_t, char>> known = {
        {U'愛', U'ㄞ', 'a'}, {U'我', U'ㄨ', 'w'}, {U'你', U'ㄋ', 'n'}, {U'的', U'ㄉ', 'd'}, {U'心', U'ㄒ', 'x'},
        {U'月', U'ㄩ', 'y'}, {U'永', U'ㄩ', 'y'}, {U'一', U'ㄧ', 'y'}, {U'有', U'ㄧ', 'y'}, {U'張', U'ㄓ', 'z'},
        {U'陳', U'ㄔ', 'c'}, {U'是', U'ㄕ', 's'}, {U'日', U'ㄖ', 'r'}, {U'再', U'ㄗ', 'z'}, {U'彩', U'ㄘ', 'c'},
        {U'思', U'ㄙ', 's'}, {U'二', U'ㄦ', 'e'}, {U'歐', U'ㄡ', 'o'}, {U'安', U'ㄢ', 'a'}, {U'恩', U'ㄣ', 'e'},
        {U'鵝', U'ㄜ', 'e'}, {U'奧', U'ㄠ', 'a'}, {U'昂', U'ㄤ', 'a'}, {U'啊', U'ㄚ', 'a'}, {U'女', U'ㄋ', 'n'},
        {U'旅', U'ㄌ', 'l'}, {U'去', U'ㄑ', 'q'}, {U'家', U'ㄐ', 'j'}, {U'風', U'ㄈ', 'f'}, {U'冬', U'ㄉ', 'd'},
    };
    for (const auto& [ch, zhuyin, letter] : known) {
        auto it = seen.find(ch);
        // The character must occur somewhere in the generated titles or singers, as the table is
        // compared with what was collected above.
        ASSERT_NE(it, seen.end()) << static_cast<uint32_t>(ch);
        EXPECT_EQ(it->second.first, zhuyin) << static_cast<uint32_t>(ch);
        EXPECT_EQ(it->second.second, letter) << static_cast<uint32_t>(ch);
    }
}

TEST_F(Generator, SingersLookLikeACatalogues) {
    std::unordered_map<std::string, std::set<std::string>> sexesOf;
    std::map<std::string, size_t> songsPerSex;
    for (const SongRef& s : songs()) {
        sexesOf[s->singer.str()].insert(s->sex.str());
        ++songsPerSex[s->sex.str()];
        size_t len = Decode(s->singer.view()).size();
        if (!IsLatinText(s->singer.view())) {
            EXPECT_GE(len, 2u) << s->singer.view();
            EXPECT_LE(len, 4u) << s->singer.view();
        }
    }
    // About one singer per ten songs (a few singers have no song), each of one kind.
    EXPECT_GT(sexesOf.size(), songs().size() / 20);
    EXPECT_LE(sexesOf.size(), songs().size() / 10);
    for (const auto& [singer, sexes] : sexesOf) EXPECT_EQ(sexes.size(), 1u) << singer;
    // This has to come before the loop below, because operator[] adds a zero entry for a missing
    // key and would change the size.
    EXPECT_EQ(songsPerSex.size(), 6u);
    for (const char* sex : {"男歌星", "女歌星", "歐美歌星", "日韓歌星", "團體", "其他"}) EXPECT_GT(songsPerSex[sex], 100u) << sex;
}

TEST_F(Generator, CategoriesAreSkewedLikeARealCatalogue) {
    std::map<std::string, size_t> languages, moods, tags;
    size_t emptyTag = 0;
    for (const SongRef& s : songs()) {
        ++languages[s->language.str()];
        ++moods[s->mood.str()];
        if (s->activity_tag1.empty()) ++emptyTag;
        else ++tags[s->activity_tag1.str()];
        EXPECT_FALSE(s->area.empty());
        size_t len = Decode(s->title.view()).size();
        if (!IsLatinText(s->title.view())) {
            EXPECT_GE(len, 2u) << s->title.view();
            EXPECT_LE(len, 7u) << s->title.view();
        }
    }
    // Needs a non-empty map, since it dereferences the result. On a tie the first key in byte
    // order wins.
    auto most = [](const std::map<std::string, size_t>& m) {
        return std::max_element(m.begin(), m.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    };
    EXPECT_GE(languages.size(), 7u);
    EXPECT_EQ(most(languages), "國語");
    EXPECT_GT(languages["國語"], songs().size() / 3);
    EXPECT_EQ(most(moods), "無");
    // At least 17001 of the 20000 songs must have no tag, and the rest must still cover all 12
    // tags.
    EXPECT_GT(emptyTag, songs().size() * 85 / 100);
    EXPECT_EQ(tags.size(), 12u);
}

TEST_F(Generator, DatesSpanTwentyYearsAndAreShared) {
    std::set<std::string> distinct;
    DateTime first = *DateTime::FromParts(2005, 1, 1), last = *DateTime::FromParts(2024, 12, 31);
    for (const SongRef& s : songs()) {
        std::optional<DateTime> d = ParseZhTwDate(s->add_date.view());
        // Must be an ASSERT, because the next lines dereference the optional.
        ASSERT_TRUE(d) << s->add_date.view();
        EXPECT_GE(*d, first);
        EXPECT_LE(*d, last);
        distinct.insert(s->add_date.str());
    }
    // Twenty years hold 7305 days, yet at most 480 dates may appear, so on average a date is
    // shared by more than 41 songs.
    EXPECT_LE(distinct.size(), 480u);
    EXPECT_GT(distinct.size(), 400u);
}

TEST_F(Generator, RequestCountsHaveALongTail) {
    std::vector<int32_t> counts;
    for (const SongRef& s : songs()) counts.push_back(s->request_count);
    // After the ascending sort an index acts as a percentile: 4000 is the lowest fifth, 10000 the
    // median and 18000 the ninetieth percentile. If the value at 18000 were 300, the top song
    // would need more than 30000 requests.
    std::sort(counts.begin(), counts.end());
    EXPECT_GE(counts.front(), 0);
    EXPECT_EQ(counts[counts.size() / 5], 0);        // many never requested
    EXPECT_LT(counts[counts.size() / 2], 20);       // the median song is requested a few times
    EXPECT_GT(counts.back(), 100 * counts[counts.size() * 9 / 10]);  // a few songs are huge
}

TEST_F(Generator, FieldsTheImportDoesNotFillStayEmpty) {
    for (const SongRef& s : songs()) {
        EXPECT_EQ(s->title_word_count, 0);
        EXPECT_EQ(s->last_name_strokes, 0);
        EXPECT_EQ(s->volume, 0);
        EXPECT_TRUE(s->activity_tagEX.empty());
        // The date exists as text in add_date, which the dates test parses; the DateTime field
        // stays zero.
        EXPECT_TRUE(s->add_DateTime.IsZero());
        EXPECT_FALSE(s->isYoutube);
        EXPECT_FALSE(s->liveNow);
        EXPECT_FALSE(s->description.empty());
    }
}

}  // namespace
