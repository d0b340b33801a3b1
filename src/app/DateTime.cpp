/*
 * Converts between calendar parts and a count of 100 ns ticks from 0001-01-01, and formats that
 * count as text. FromParts checks its input, then adds up whole days and seconds; ToParts undoes
 * this by integer division, and ToIso prints what ToParts yields. Both directions rest on the same
 * month lengths and leap rule.
 */
#include "app/DateTime.h"

#include <cstdio>

namespace ktv {

namespace {
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}
// Days from 0001-01-01 to y-m-d (proleptic Gregorian), as .NET counts them.
int64_t DaysFromCivil(int y, int m, int d) {
    int64_t days = 0;
    int64_t py = y - 1;
    // Whole years before y plus their leap days: for 2025, 738760 + 506 - 20 + 5 = 739251.
    days = py * 365 + py / 4 - py / 100 + py / 400;
    for (int i = 1; i < m; ++i) days += DaysInMonth(y, i);
    return days + d - 1;
}
}  // namespace

std::optional<DateTime> DateTime::FromParts(int year, int month, int day, int hour, int minute, int second,
                                            DateTimeKind kind) {
    if (year < 1 || year > 9999 || month < 1 || month > 12) return std::nullopt;
    // DaysInMonth indexes its table with month - 1, so the month must have passed its range check
    // first.
    if (day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;
    int64_t t = DaysFromCivil(year, month, day) * kTicksPerDay +
                (int64_t(hour) * 3600 + minute * 60 + second) * kTicksPerSecond;
    return DateTime{t, kind};
}

void DateTime::ToParts(int& year, int& month, int& day, int& hour, int& minute, int& second) const {
    int64_t days = ticks / kTicksPerDay;
    int64_t rest = (ticks % kTicksPerDay) / kTicksPerSecond;
    hour = int(rest / 3600);
    minute = int(rest / 60 % 60);
    second = int(rest % 60);
    // 400-year cycles of 146097 days, then centuries, 4-year cycles, years.
    int64_t n400 = days / 146097;
    days %= 146097;
    int64_t n100 = days / 36524;
    // The last day of a 400-year cycle is day 146096, and 146096 / 36524 gives 4. Without the cap,
    // 2000-12-31 would come out in 2001.
    if (n100 == 4) n100 = 3;
    days -= n100 * 36524;
    int64_t n4 = days / 1461;
    days %= 1461;
    int64_t n1 = days / 365;
    // Same edge in a 4-year cycle: its last day, 1460, divides to 4 but belongs to the fourth
    // year.
    if (n1 == 4) n1 = 3;
    days -= n1 * 365;
    year = int(n400 * 400 + n100 * 100 + n4 * 4 + n1 + 1);
    month = 1;
    while (days >= DaysInMonth(year, month)) {
        days -= DaysInMonth(year, month);
        ++month;
    }
    day = int(days + 1);
}

std::string DateTime::ToIso() const {
    int y, mo, d, h, mi, s;
    ToParts(y, mo, d, h, mi, s);
    char buf[48];
    // ToParts drops the ticks below one second, so the seven-digit fraction is taken from ticks
    // directly.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%07lld", y, mo, d, h, mi, s,
                  static_cast<long long>(ticks % kTicksPerSecond));
    return buf;
}

const char* DateTimeKindName(DateTimeKind kind) {
    switch (kind) {
        case DateTimeKind::Utc: return "Utc";
        case DateTimeKind::Local: return "Local";
        default: return "Unspecified";
    }
}

}  // namespace ktv
