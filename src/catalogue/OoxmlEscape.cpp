/*
 * Decodes in one pass from left to right. Text between escapes is copied through, and each "_x"
 * found is tested by OoxmlEscapeAt before its unit is turned into UTF-8. Decoded output is not
 * scanned again, so "_x005F_x0041_" gives "_x0041_", not "A".
 */
#include "catalogue/OoxmlEscape.h"

#include <cstdint>

#include "catalogue/XmlScanner.h"

namespace ktv {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "_xHHHH_" at s[i]: the UTF-16 unit, or -1.
int32_t OoxmlEscapeAt(std::string_view s, size_t i) {
    // The length test comes first so the indexing stays in range; a position at the end of s gives
    // -1.
    if (i + 7 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return -1;
    int32_t v = 0;
    for (size_t k = 2; k < 6; ++k) {
        int h = HexValue(s[i + k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

}  // namespace

void AppendOoxmlString(std::string& out, std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find("_x", i);
        if (j == std::string_view::npos) break;
        int32_t unit = OoxmlEscapeAt(s, j);
        if (unit < 0) {
            // Only the "_" is passed over, so an escape starting inside the failed one is still
            // found: "_x_x0041_" gives "_xA".
            out.append(s.substr(i, j + 1 - i));
            i = j + 1;
            continue;
        }
        out.append(s.substr(i, j - i));
        size_t next = j + 7;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            int32_t low = OoxmlEscapeAt(s, next);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // For D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                AppendUtf8(out, 0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) +
                                    (static_cast<uint32_t>(low) - 0xDC00));
                i = next + 7;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            out.append(s.substr(j, 7));  // a lone surrogate stays as written
        } else {
            AppendUtf8(out, static_cast<uint32_t>(unit));
        }
        i = next;
    }
    out.append(s.substr(i));
}

}  // namespace ktv
