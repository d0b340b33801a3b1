/*
 * Reads a date, and a time if one follows, in a single pass from left to right. A cursor holds the
 * position and its helpers move it past what they recognise; the first failure ends the parse, so
 * nothing is ever rewound. The parts are collected as plain numbers, go to DateTime::FromParts
 * together, and the fraction of a second is added to the ticks last.
 */
#include "catalogue/ZhTwDate.h"

#include <cstdint>

namespace ktv {

namespace {

constexpr std::string_view kAm = "上午";
constexpr std::string_view kPm = "下午";

enum class TimeMark { None, Am, Pm };

class Cursor {
public:
    explicit Cursor(std::string_view s) : m_s(s) {}

    bool AtEnd() const { return m_pos == m_s.size(); }
    // True when at least one white-space character was skipped.
    bool SkipSpace() {
        size_t start = m_pos;
        while (m_pos < m_s.size() && IsSpace(m_s[m_pos])) ++m_pos;
        return m_pos > start;
    }
    bool Take(char c) {
        if (m_pos < m_s.size() && m_s[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    bool Take(std::string_view word) {
        // The position stops at the end of the text at the latest, so substr cannot throw and an
        // empty rest simply does not match.
        if (m_s.substr(m_pos).starts_with(word)) {
            m_pos += word.size();
            return true;
        }
        return false;
    }
    bool PeekMark() const { return m_s.substr(m_pos).starts_with(kAm) || m_s.substr(m_pos).starts_with(kPm); }
    bool PeekDigit() const { return m_pos < m_s.size() && IsDigit(m_s[m_pos]); }
    // Reads minDigits..maxDigits decimal digits.
    bool Number(int minDigits, int maxDigits, int& out, int* digits = nullptr) {
        int n = 0;
        int value = 0;
        while (n < maxDigits && PeekDigit()) {
            value = value * 10 + (m_s[m_pos] - '0');
            ++m_pos;
            ++n;
        }
        // The character after the run is checked too, so a month "123" fails instead of being read
        // as 12 with a 3 left over. Digits stay consumed on failure, so callers must give up then.
        if (n < minDigits || PeekDigit()) return false;
        out = value;
        if (digits) *digits = n;
        return true;
    }
    TimeMark Mark() {
        if (Take(kAm)) return TimeMark::Am;
        if (Take(kPm)) return TimeMark::Pm;
        return TimeMark::None;
    }

private:
    static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    std::string_view m_s;
    size_t m_pos = 0;
};

struct Time {
    int hour = 0, minute = 0, second = 0;
    int64_t fraction = 0;  // ticks below one second
};

bool ParseTime(Cursor& c, Time& t) {
    TimeMark mark = c.Mark();
    if (mark != TimeMark::None) c.SkipSpace();
    if (!c.Number(1, 2, t.hour) || !c.Take(':') || !c.Number(1, 2, t.minute)) return false;
    if (c.Take(':')) {
        if (!c.Number(1, 2, t.second)) return false;
        if (c.Take('.')) {
            int digits = 0;
            int value = 0;
            if (!c.Number(1, 7, value, &digits)) return false;
            t.fraction = value;
            // Scales to seven digits: ".5" is read as 5 with one digit and becomes 5000000 ticks.
            for (int i = digits; i < 7; ++i) t.fraction *= 10;
        }
    }
    // A designator is looked for here only when none came first; a second one stays unread and
    // fails the caller's end check.
    if (mark == TimeMark::None) {
        c.SkipSpace();
        mark = c.Mark();
    }
    // .NET: with AM the hour must be 0-12 and 12 means 0; with PM hours below 12 move on by 12.
    if (mark == TimeMark::Am) {
        if (t.hour > 12) return false;
        if (t.hour == 12) t.hour = 0;
    } else if (mark == TimeMark::Pm) {
        // 下午 03 becomes 15, while 12 and hours already past noon, such as 15, stay as they are.
        if (t.hour < 12) t.hour += 12;
    }
    return true;
}

}  // namespace

std::optional<DateTime> ParseZhTwDate(std::string_view text) {
    Cursor c(text);
    c.SkipSpace();
    int year = 0, month = 0, day = 0;
    if (!c.Number(4, 4, year)) return std::nullopt;
    char sep = 0;
    if (c.Take('/'))
        sep = '/';
    else if (c.Take('-'))
        sep = '-';
    else
        return std::nullopt;
    // The second separator must equal the first, so "2025/2-25" fails.
    if (!c.Number(1, 2, month) || !c.Take(sep) || !c.Number(1, 2, day)) return std::nullopt;
    Time t;
    bool spaced = c.SkipSpace();
    if (!c.AtEnd()) {
        // Without white space, only a designator may follow the day: "2025/2/25下午3:04" goes on,
        // "2025/2/25T14:30" fails.
        if ((!spaced && !c.PeekMark()) || !ParseTime(c, t)) return std::nullopt;
        c.SkipSpace();
        if (!c.AtEnd()) return std::nullopt;
    }
    // Apart from the AM hour no range was checked on the way here, so a minute of 75 arrives as it
    // is; an empty result is passed on.
    auto dt = DateTime::FromParts(year, month, day, t.hour, t.minute, t.second, DateTimeKind::Unspecified);
    if (!dt) return std::nullopt;
    dt->ticks += t.fraction;
    return dt;
}

}  // namespace ktv
