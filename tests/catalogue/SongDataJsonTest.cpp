/*
 * Checks the JSON form of a song record by writing it with SongDataToJson and reading it back with
 * SongDataFromJson. The SongFields table drives the broad tests, so they follow the declared
 * fields by themselves, while hand-written texts cover missing, unknown, mistyped and out-of-range
 * members. The parsed add_DateTime does not travel: it is neither written nor read.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "catalogue/SongDataJson.h"

namespace ktv {
namespace {

// Every field set to a value of its own, with text that needs escaping.
SongData FullRecord() {
    SongData s;
    int n = 0;
    for (const SongField& f : SongFields()) {
        ++n;
        switch (f.type) {
            // The text carries a multi-byte character, a quote, a backslash, a newline, a tab and
            // the control byte 1. The slash after \x01 also ends the hex escape, and the trailing
            // number keeps the texts apart.
            case SongFieldType::String: s.*f.str = Str(std::string(f.name) + " 歌\"\\\n\t\x01/" + std::to_string(n)); break;
            // Odd positions get the lowest 32-bit value and even ones sit near the highest, for
            // example 2147483645 at position 2. The minimum is written as a subtraction because
            // the literal 2147483648 does not fit an int.
            case SongFieldType::Int: s.*f.i32 = n % 2 ? -2147483647 - 1 : 2147483647 - n; break;
            case SongFieldType::Bool: s.*f.b = true; break;
            case SongFieldType::DateTime: s.*f.dt = *DateTime::FromParts(2025, 2, 25, 3, 4, 5); break;
        }
    }
    return s;
}

TEST(SongDataJson, RoundTripKeepsEveryFieldButTheParsedDate) {
    SongData original = FullRecord();
    std::string error;
    auto back = SongDataFromJson(SongDataToJson(original), &error);
    ASSERT_TRUE(back.has_value()) << error;
    EXPECT_TRUE(back->add_DateTime.IsZero());
    // The date is reset in a copy, so one comparison covers all other fields; the loop below then
    // names the text field that differs.
    SongData expected = original;
    expected.add_DateTime = DateTime{};
    EXPECT_TRUE(*back == expected);
    for (const SongField& f : SongFields()) {
        if (f.type == SongFieldType::String) {
            EXPECT_EQ(((*back).*f.str).view(), (original.*f.str).view()) << f.name;
        }
    }
}

TEST(SongDataJson, MembersAreTheFieldsInDeclaredOrderWithoutTheDate) {
    std::string text = SongDataToJson(FullRecord());
    EXPECT_EQ(text.find(": "), std::string::npos) << "compact form expected";
    EXPECT_EQ(text.find(", "), std::string::npos) << "compact form expected";
    // ordered_json keeps members in the order of the text. Plain json sorts its keys and would
    // hide a wrong order.
    auto j = nlohmann::ordered_json::parse(text);
    std::vector<std::string> names;
    for (auto& [key, value] : j.items()) names.push_back(key);
    std::vector<std::string> expected;
    for (const SongField& f : SongFields())
        if (f.type != SongFieldType::DateTime) expected.push_back(f.name);
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(j["title_word_count"].is_number_integer());
    EXPECT_TRUE(j["isYoutube"].is_boolean());
    EXPECT_TRUE(j["id"].is_string());
}

TEST(SongDataJson, DefaultRecordWritesEmptyStringsAndZeros) {
    auto j = nlohmann::json::parse(SongDataToJson(SongData{}));
    EXPECT_EQ(j["title"], "");
    EXPECT_EQ(j["request_count"], 0);
    EXPECT_EQ(j["liveNow"], false);
}

TEST(SongDataJson, InvalidUtf8IsReplacedNotThrown) {
    SongData s;
    // Neither byte can occur in UTF-8, so each becomes its own U+FFFD, the three bytes EF BF BD.
    s.title = Str(std::string("ab\xff\xfe"));
    std::string text = SongDataToJson(s);
    auto back = SongDataFromJson(text, nullptr);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->title.view(), "ab\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(SongDataJson, OnlineVideoRecordFromAnotherInstance) {
    std::string error;
    // The unknown nested member and the date text must both be skipped without an error, and
    // members left out keep their defaults.
    auto song = SongDataFromJson(R"({"id":"dQw4w9WgXcQ","title":"演唱會","isYoutube":true,"liveNow":true,)"
                                 R"("extra":{"nested":[1,2]},"add_DateTime":"2025-01-01"})",
                                 &error);
    ASSERT_TRUE(song.has_value()) << error;
    EXPECT_EQ(song->id.view(), "dQw4w9WgXcQ");
    EXPECT_EQ(song->title.view(), "演唱會");
    EXPECT_TRUE(song->isYoutube);
    EXPECT_TRUE(song->liveNow);
    EXPECT_TRUE(song->singer.empty());
    EXPECT_EQ(song->request_count, 0);
    EXPECT_TRUE(song->add_DateTime.IsZero());
}

TEST(SongDataJson, NullStringMemberCountsAsMissing) {
    auto song = SongDataFromJson(R"({"id":"7","singer":null})", nullptr);
    ASSERT_TRUE(song.has_value());
    EXPECT_TRUE(song->singer.empty());
}

// One rejected input; errorMentions is only a part of the expected message, so the wording around
// it can change.
struct BadText {
    const char* name;
    const char* text;
    const char* errorMentions;
};

void PrintTo(const BadText& c, std::ostream* os) { *os << c.name; }

class SongDataJsonRejects : public testing::TestWithParam<BadText> {};

TEST_P(SongDataJsonRejects, WithAClearError) {
    std::string error;
    EXPECT_FALSE(SongDataFromJson(GetParam().text, &error).has_value());
    EXPECT_NE(error.find(GetParam().errorMentions), std::string::npos) << error;
}

// The range cases lie one step outside 32 bits. IntHuge does not fit 64 bits either, so the parser
// stores it as a floating-point number, which must be refused too. A null is refused for an int
// although a string member accepts it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SongDataJsonRejects,
    testing::Values(BadText{"Empty", "", "not JSON"}, BadText{"Garbage", "{id:1}", "not JSON"},
                    BadText{"CutShort", R"({"id":"1")", "not JSON"}, BadText{"Array", R"([{"id":"1"}])", "not a JSON object"},
                    BadText{"String", R"("text")", "not a JSON object"}, BadText{"Null", "null", "not a JSON object"},
                    BadText{"StringGivenNumber", R"({"title":5})", "title"},
                    BadText{"StringGivenBool", R"({"id":true})", "id"},
                    BadText{"IntGivenString", R"({"request_count":"5"})", "request_count"},
                    BadText{"IntGivenFloat", R"({"volume":1.5})", "volume"},
                    BadText{"IntGivenNull", R"({"volume":null})", "volume"},
                    BadText{"IntAboveRange", R"({"request_count":2147483648})", "request_count"},
                    BadText{"IntBelowRange", R"({"request_count":-2147483649})", "request_count"},
                    BadText{"IntHuge", R"({"request_count":184467440737095516150})", "request_count"},
                    BadText{"BoolGivenNumber", R"({"isYoutube":1})", "isYoutube"},
                    BadText{"BoolGivenString", R"({"liveNow":"true"})", "liveNow"}),
    [](const testing::TestParamInfo<BadText>& info) { return std::string(info.param.name); });

TEST(SongDataJson, IntRangeEdgesAreAccepted) {
    auto song = SongDataFromJson(R"({"request_count":2147483647,"volume":-2147483648})", nullptr);
    ASSERT_TRUE(song.has_value());
    EXPECT_EQ(song->request_count, 2147483647);
    EXPECT_EQ(song->volume, -2147483647 - 1);
}

}  // namespace
}  // namespace ktv
