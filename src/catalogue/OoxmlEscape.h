#pragma once
#include <string>
#include <string_view>

namespace ktv {

// Spreadsheet strings escape characters XML cannot carry (and "_" itself) as "_xHHHH_", one
// UTF-16 unit each. Appends s with those decoded: a surrogate pair becomes its character; a
// lone surrogate and anything that is not exactly "_x", four hex digits and "_" stay as written.
void AppendOoxmlString(std::string& out, std::string_view s);

}  // namespace ktv
