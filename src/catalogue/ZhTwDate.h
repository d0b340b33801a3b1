#pragma once
#include <optional>
#include <string_view>

#include "app/DateTime.h"

namespace ktv {

// Parses a date as .NET's DateTime.Parse does with the culture zh-TW, for the forms the
// workbook import and .NET itself write: "2025/2/25", "2025/02/25", "2025-02-25", each
// optionally followed by a time "14:30", "14:30:00", "14:30:00.5" with an optional
// 上午/下午 (AM/PM) designator before or after it ("2025/2/25 下午 03:04:05").
// White space around the parts is allowed; anything else, the empty text and impossible
// dates fail. The result's kind is Unspecified.
std::optional<DateTime> ParseZhTwDate(std::string_view text);

}  // namespace ktv
