/*
 * Turns the two ways a workbook stores dates, serial day numbers and ISO text, into one display
 * form, and tells from a number format whether a numeric cell is a date. Both append functions
 * finish their checks before touching the output, so after a false return the caller can append
 * the raw value instead.
 */
#include "catalogue/XlsxDate.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "app/DateTime.h"

namespace ktv {

namespace {

void AppendDateText(std::string& out, int y, int mo, int d, int h, int mi, int s) {
    char buf[48];
    int n = (h || mi || s) ? std::snprintf(buf, sizeof buf, "%04d/%d/%d %d:%02d:%02d", y, mo, d, h, mi, s)
                           : std::snprintf(buf, sizeof buf, "%04d/%d/%d", y, mo, d);
    out.append(buf, static_cast<size_t>(n));
}

}  // namespace

bool AppendSerialDate(std::string& out, double serial, bool date1904) {
    // Written as !(serial >= 0) so that NaN is refused too.
    if (!(serial >= 0) || serial > 3e6) return false;
    // Rounding before the split lets a time just short of midnight carry over: 1.999999 gives
    // 172800 seconds, day 2 at 0:00:00.
    int64_t totalSeconds = std::llround(serial * 86400.0);
    int64_t day = totalSeconds / 86400;
    int64_t seconds = totalSeconds % 86400;
    std::optional<DateTime> base;
    if (date1904) {
        base = DateTime::FromParts(1904, 1, 1);
    } else if (day < 60) {
        base = DateTime::FromParts(1899, 12, 31);  // serial 1 is 1900-01-01
    } else if (day == 60) {
        base = DateTime::FromParts(1900, 2, 28);  // the phantom 1900-02-29 the format inherited
        day = 0;
    } else {
        // One day earlier than the base below 60, to make up for the phantom day: serial 61 gives
        // 1900-03-01.
        base = DateTime::FromParts(1899, 12, 30);
    }
    int64_t ticks = base->ticks + day * DateTime::kTicksPerDay + seconds * DateTime::kTicksPerSecond;
    if (ticks > DateTime::kMaxTicks) return false;
    DateTime dt{ticks, DateTimeKind::Unspecified};
    int y, mo, d, h, mi, s;
    dt.ToParts(y, mo, d, h, mi, s);
    AppendDateText(out, y, mo, d, h, mi, s);
    return true;
}

bool AppendIsoDate(std::string& out, std::string_view s) {
    int v[6] = {0, 0, 0, 0, 0, 0};
    const char seps[] = {'-', '-', 'T', ':', ':'};
    size_t pos = 0;
    int parts = 0;
    for (; parts < 6; ++parts) {
        auto [ptr, ec] = std::from_chars(s.data() + pos, s.data() + s.size(), v[parts]);
        if (ec != std::errc()) return false;
        pos = static_cast<size_t>(ptr - s.data());
        // On a break, parts is the index of the last number read, so "2025-02" stops at 1 and is
        // refused below.
        if (pos == s.size() || parts == 5 || s[pos] != seps[parts]) break;
        ++pos;
    }
    if (parts < 2) return false;
    // A fraction of a second is dropped; an offset such as "+08:00" is refused.
    if (pos < s.size() && s[pos] != '.' && s[pos] != 'Z') return false;
    if (!DateTime::FromParts(v[0], v[1], v[2], v[3], v[4], v[5])) return false;
    AppendDateText(out, v[0], v[1], v[2], v[3], v[4], v[5]);
    return true;
}

bool IsBuiltInDateFormat(uint32_t id) {
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

bool IsDateFormatCode(std::string_view code) {
    for (size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (c == '"') {
            size_t close = code.find('"', i + 1);
            if (close == std::string_view::npos) return false;
            i = close;
        } else if (c == '[') {
            size_t close = code.find(']', i + 1);
            if (close == std::string_view::npos) return false;
            i = close;
        } else if (c == '\\' || c == '_' || c == '*') {
            // The character after it is literal, padding or fill, so a "d" there is no date
            // letter.
            ++i;
        } else {
            char l = static_cast<char>(c | 0x20);
            if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's') return true;
        }
    }
    return false;
}

}  // namespace ktv
