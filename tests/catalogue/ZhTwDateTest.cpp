/*
 * Feeds date texts to ParseZhTwDate through two parameterised suites, one for texts it must accept
 * and one for texts it must turn down. An accepted text is checked by building the same moment
 * from plain numbers with DateTime::FromParts and comparing ticks, so the expected value never
 * passes through the parser. A rejected text has to come back as an empty result, not as an
 * exception or a nearby date.
 */
#include <gtest/gtest.h>

#include "catalogue/ZhTwDate.h"

namespace ktv {
namespace {

struct DateCase {
    const char* name;
    const char* text;
    int year, month, day, hour, minute, second;
    // Added to the whole-second ticks, because FromParts is given nothing finer than seconds. A
    // second has 10,000,000 ticks, so ".25" is 2,500,000.
    int64_t fractionTicks;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DateCase; without it a failure would dump the raw bytes of the struct.
void PrintTo(const DateCase& c, std::ostream* os) { *os << c.name; }

class ZhTwDateAccepts : public testing::TestWithParam<DateCase> {};

TEST_P(ZhTwDateAccepts, GivesTheDateAndTime) {
    const DateCase& c = GetParam();
    auto parsed = ParseZhTwDate(c.text);
    // Stops the test here on an empty result, since the lines below dereference it.
    ASSERT_TRUE(parsed.has_value()) << c.text;
    auto expected = DateTime::FromParts(c.year, c.month, c.day, c.hour, c.minute, c.second);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(parsed->ticks, expected->ticks + c.fractionTicks) << c.text << " -> " << parsed->ToIso();
    // The texts carry no time zone, so the kind must claim neither UTC nor local time.
    EXPECT_EQ(parsed->kind, DateTimeKind::Unspecified);
}

// The 12-hour rules sit in these rows: 上午 12 becomes hour 0, 下午 12 stays 12, 下午 3 becomes 15, and
// 下午 15 is left at 15 rather than pushed to 27. The names become part of the test names, so they
// must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Forms, ZhTwDateAccepts,
    testing::Values(
        DateCase{"ShortDate", "2025/2/25", 2025, 2, 25, 0, 0, 0, 0},
        DateCase{"PaddedDate", "2025/02/25", 2025, 2, 25, 0, 0, 0, 0},
        DateCase{"IsoDate", "2025-02-25", 2025, 2, 25, 0, 0, 0, 0},
        DateCase{"IsoDateUnpadded", "2025-2-5", 2025, 2, 5, 0, 0, 0, 0},
        DateCase{"AmTwelveIsMidnight", "2025/2/25 上午 12:00:00", 2025, 2, 25, 0, 0, 0, 0},
        DateCase{"AmMorning", "2025/2/25 上午 09:15:30", 2025, 2, 25, 9, 15, 30, 0},
        DateCase{"PmAfternoon", "2025/2/25 下午 03:04:05", 2025, 2, 25, 15, 4, 5, 0},
        DateCase{"PmTwelveIsNoon", "2025/2/25 下午 12:30:00", 2025, 2, 25, 12, 30, 0, 0},
        DateCase{"PmWith24HourClock", "2025/2/25 下午 15:00:00", 2025, 2, 25, 15, 0, 0, 0},
        DateCase{"MarkAfterTime", "2025/2/25 03:04:05 下午", 2025, 2, 25, 15, 4, 5, 0},
        DateCase{"MarkWithoutSpace", "2025/2/25下午3:04:05", 2025, 2, 25, 15, 4, 5, 0},
        DateCase{"HourMinute", "2025/2/25 14:30", 2025, 2, 25, 14, 30, 0, 0},
        DateCase{"HourMinuteSecond", "2025/2/25 14:30:00", 2025, 2, 25, 14, 30, 0, 0},
        DateCase{"SingleDigitHour", "2025/2/25 7:05:09", 2025, 2, 25, 7, 5, 9, 0},
        DateCase{"Fraction", "2025/2/25 14:30:00.25", 2025, 2, 25, 14, 30, 0, 2'500'000},
        DateCase{"SurroundingSpace", "  \t2025/2/25 14:30  \n", 2025, 2, 25, 14, 30, 0, 0},
        DateCase{"LeapDay", "2024/2/29", 2024, 2, 29, 0, 0, 0, 0},
        DateCase{"LastTick", "9999/12/31 23:59:59", 9999, 12, 31, 23, 59, 59, 0},
        DateCase{"FirstDay", "0001/1/1", 1, 1, 1, 0, 0, 0, 0}),
    [](const testing::TestParamInfo<DateCase>& info) { return std::string(info.param.name); });

struct RejectCase {
    const char* name;
    const char* text;
};

void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class ZhTwDateRejects : public testing::TestWithParam<RejectCase> {};

TEST_P(ZhTwDateRejects, GivesNothing) { EXPECT_FALSE(ParseZhTwDate(GetParam().text).has_value()) << GetParam().text; }

// Several rows sit one step past an accepted form: 24:00 after 23:59:59, 2023/2/29 beside
// 2024/2/29, and 上午 13 where 下午 15 is allowed. The long fraction has eight digits, one more than
// ticks can hold.
INSTANTIATE_TEST_SUITE_P(
    Forms, ZhTwDateRejects,
    testing::Values(RejectCase{"Empty", ""}, RejectCase{"OnlySpace", "   "},
                    RejectCase{"ImpossibleDay", "2025/2/30"}, RejectCase{"NotLeapYear", "2023/2/29"},
                    RejectCase{"MonthThirteen", "2025/13/1"}, RejectCase{"DayZero", "2025/1/0"},
                    RejectCase{"YearZero", "0000/1/1"}, RejectCase{"TwoDigitYear", "25/2/25"},
                    RejectCase{"MixedSeparators", "2025/2-25"}, RejectCase{"DotSeparators", "2025.2.25"},
                    RejectCase{"MissingDay", "2025/2"}, RejectCase{"ThreeDigitMonth", "2025/002/25"},
                    RejectCase{"TrailingText", "2025/2/25 abc"}, RejectCase{"TrailingSlash", "2025/2/25/"},
                    RejectCase{"TimeGluedToDate", "2025/2/2514:30"}, RejectCase{"HourOnly", "2025/2/25 14"},
                    RejectCase{"Hour24", "2025/2/25 24:00"}, RejectCase{"Minute60", "2025/2/25 12:60"},
                    RejectCase{"AmAfterNoon", "2025/2/25 上午 13:00:00"},
                    RejectCase{"TwoMarks", "2025/2/25 上午 10:00:00 下午"},
                    RejectCase{"MarkWithoutTime", "2025/2/25 下午"}, RejectCase{"FractionTooLong", "2025/2/25 1:00:00.12345678"},
                    RejectCase{"Number", "45713"}, RejectCase{"Text", "not a date"}),
    [](const testing::TestParamInfo<RejectCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ktv
