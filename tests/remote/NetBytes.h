#pragma once
// Byte strings for the wire tests, written out by hand.
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace ktv::nettest {

using Bytes = std::vector<uint8_t>;

// A uint32 as it goes on the wire: little-endian.
inline Bytes Le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace ktv::nettest
