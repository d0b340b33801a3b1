/*
 * Encodes text byte by byte, so a multi-byte UTF-8 character becomes several "%XX" groups.
 */
#include "online/web/PercentEncoding.h"

namespace ktv {

std::string PercentEncode(std::string_view text, const PercentSet& set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    // Unsigned, so bytes above 0x7F index kHex correctly: 0xE5 gives 14 and 5, hence "%E5".
    for (unsigned char c : text) {
        bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        // Kept bytes are tested before the space rule.
        if (alnum || (c != 0 && set.keep.find(static_cast<char>(c)) != std::string_view::npos)) {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ' && set.spaceAsPlus) {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

}  // namespace ktv
