#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "online/CheckUpdate.h"

using namespace ktv;
using Version = CheckUpdate::Version;

TEST(UpdateVersion, ParsesTwoToFourNonNegativeParts) {
    struct Row {
        const char* text;
        std::optional<std::array<int32_t, 4>> parts;
    };
    const std::vector<Row> rows = {
        {"1.2", std::array<int32_t, 4>{1, 2, -1, -1}},
        {"1.2.0", std::array<int32_t, 4>{1, 2, 0, -1}},
        {"11.20.30.40", std::array<int32_t, 4>{11, 20, 30, 40}},
        {" 1.3.0 \n", std::array<int32_t, 4>{1, 3, 0, -1}},
        {"1", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1..2", std::nullopt},
        {"1.-2", std::nullopt},
        {"1.2a", std::nullopt},
        {"1.2.", std::nullopt},
        {"", std::nullopt},
        {"v1.2", std::nullopt},
        {"1.99999999999", std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        auto v = Version::Parse(r.text);
        ASSERT_EQ(v.has_value(), r.parts.has_value());
        if (v) {
            EXPECT_EQ(v->parts, *r.parts);
        }
    }
}

TEST(UpdateVersion, MissingPartIsLowerThanAnyPresentPart) {
    struct Row {
        const char* older;
        const char* newer;
    };
    const std::vector<Row> rows = {
        {"1.2", "1.2.0"},     {"1.2.0", "1.2.0.0"}, {"1.2.9", "1.3"},  {"1.2.3", "1.10"},
        {"0.9.9.9", "1.0"},   {"2.0", "10.0"},      {"1.2.3.4", "1.2.3.5"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.older) + " < " + r.newer);
        auto a = Version::Parse(r.older), b = Version::Parse(r.newer);
        ASSERT_TRUE(a && b);
        EXPECT_LT(*a, *b);
        EXPECT_GT(*b, *a);
    }
    EXPECT_EQ(*Version::Parse("1.2.3"), *Version::Parse(" 1.2.3"));
}

TEST(UpdateVersion, RequiredFlagIgnoresCaseAndSurroundingWhiteSpace) {
    struct Row {
        const char* text;
        std::optional<bool> value;
    };
    const std::vector<Row> rows = {
        {"true", true},   {"TRUE", true},       {" True\r\n", true}, {"false", false}, {"FaLsE\n", false},
        {"yes", std::nullopt}, {"1", std::nullopt}, {"", std::nullopt}, {"tru e", std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(CheckUpdate::ParseRequired(r.text), r.value);
    }
}

TEST(UpdateVersion, VersionFileSplitsAtTheFirstTwoCommas) {
    struct Row {
        const char* text;
        std::optional<std::pair<std::string, std::string>> fields;
    };
    const std::vector<Row> rows = {
        {"1.3.0,false", std::pair{"1.3.0", "false"}},
        {"1.3.0,TRUE\r\n", std::pair{"1.3.0", "TRUE\r\n"}},
        {" 2.0 , true ,notes,more", std::pair{" 2.0 ", " true "}},
        {",", std::pair{"", ""}},
        {"1.3.0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        auto file = CheckUpdate::SplitVersionFile(r.text);
        ASSERT_EQ(file.has_value(), r.fields.has_value());
        if (file) {
            EXPECT_EQ(file->latestVersion, r.fields->first);
            EXPECT_EQ(file->requrieUpdate, r.fields->second);
        }
    }
}
