#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace ktv {

// Spreadsheet dates as the zh-TW short date text "yyyy/M/d", with " H:mm:ss" after it when
// the time of day is not midnight.

// A serial day number: the 1900 system (with the phantom 1900-02-29 the format inherited,
// which reads as 1900-02-28) or the 1904 one. False, appending nothing, when the serial is no
// date in 0001..9999.
bool AppendSerialDate(std::string& out, double serial, bool date1904);

// A cell of type "d": an ISO 8601 date with an optional time ("2025-02-25T14:30:00.000Z").
// False, appending nothing, when it is not one.
bool AppendIsoDate(std::string& out, std::string_view s);

// Whether a built-in number format id shows a date or time.
bool IsBuiltInDateFormat(uint32_t id);

// Whether a custom format code shows a date: a date or time letter outside quoted text,
// brackets ([Red], [$-404]) and escaped characters.
bool IsDateFormatCode(std::string_view code);

}  // namespace ktv
