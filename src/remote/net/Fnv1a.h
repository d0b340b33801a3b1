#pragma once
#include <cstdint>
#include <string_view>

namespace ktv {

// 32-bit FNV-1a over the bytes of the text: the id of a remote call is this hash of its
// signature, so both ends derive it without a shared table file.
constexpr uint32_t Fnv1a32(std::string_view text) {
    uint32_t hash = 0x811c9dc5u;
    for (char c : text) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 0x01000193u;
    }
    return hash;
}

}  // namespace ktv
