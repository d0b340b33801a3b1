#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ktv {

// .NET-compatible date-time: 100 ns ticks since 0001-01-01 00:00:00 and a kind,
// so save files carry exactly what a .NET reader expects.
enum class DateTimeKind : uint8_t { Unspecified = 0, Utc = 1, Local = 2 };

struct DateTime {
    int64_t ticks = 0;
    DateTimeKind kind = DateTimeKind::Unspecified;

    static constexpr int64_t kTicksPerSecond = 10'000'000;
    static constexpr int64_t kTicksPerDay = 86'400 * kTicksPerSecond;
    static constexpr int64_t kMaxTicks = 3'155'378'975'999'999'999;  // 9999-12-31 23:59:59.9999999

    static std::optional<DateTime> FromParts(int year, int month, int day, int hour = 0, int minute = 0,
                                             int second = 0, DateTimeKind kind = DateTimeKind::Unspecified);
    void ToParts(int& year, int& month, int& day, int& hour, int& minute, int& second) const;
    // "2025-02-25T03:04:05.0000000" (no zone suffix; the kind is reported separately).
    std::string ToIso() const;
    bool IsZero() const { return ticks == 0; }

    friend bool operator==(const DateTime& a, const DateTime& b) { return a.ticks == b.ticks && a.kind == b.kind; }
    friend auto operator<=>(const DateTime& a, const DateTime& b) { return a.ticks <=> b.ticks; }
};

const char* DateTimeKindName(DateTimeKind kind);

}  // namespace ktv
