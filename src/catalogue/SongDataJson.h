#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "catalogue/SongData.h"

namespace ktv {

// The text form of a record: one compact JSON object whose members are the fields by name in
// declared order, without add_DateTime. Text that is not valid UTF-8 is written with U+FFFD
// in place of the bad bytes, so the result is always valid JSON.
std::string SongDataToJson(const SongData& song);

// Reads the text form. Unknown members are ignored, missing ones keep their defaults and
// add_DateTime stays zero; a string member given null counts as missing. Not a JSON object, or
// a known member of the wrong JSON type (an int outside the 32-bit range included): none and
// *error says why.
std::optional<SongData> SongDataFromJson(std::string_view text, std::string* error);

}  // namespace ktv
