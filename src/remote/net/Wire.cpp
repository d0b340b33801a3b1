/*
 * Turns values into bytes and back, with the byte order fixed by shifts so it does not depend on
 * the host. Writer and reader each keep the first error they meet. The writer may go on appending
 * after one, so its bytes are fit to use only while Failed() is false. The reader refuses further
 * reads instead, and passes lengths through ReadCount before it touches the content. Strings go
 * through the same UTF-8 check in both directions.
 */
#include "remote/net/Wire.h"

#include <cmath>
#include <cstring>

namespace ktv {

const char* WireErrorText(WireError error) {
    switch (error) {
        case WireError::None: return "no error";
        case WireError::Truncated: return "truncated";
        case WireError::NegativeLength: return "negative length";
        case WireError::TooLong: return "too long";
        case WireError::InvalidUtf8: return "invalid UTF-8";
        case WireError::InvalidBool: return "invalid bool";
        case WireError::NotFinite: return "not a finite number";
        case WireError::TrailingBytes: return "trailing bytes";
    }
    // Reached only by a value outside the enumerators; without a default label the compiler can
    // still warn about a new one left out above.
    return "unknown error";
}

// Walks the text one code point at a time: the lead byte gives the number of continuation bytes,
// the rebuilt code point is then range-checked. Empty text is valid.
bool IsValidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        size_t need;
        uint32_t cp;
        // The smallest code point that needs this many bytes; anything lower had a shorter form.
        uint32_t min;
        if ((c & 0xE0) == 0xC0) {
            need = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            need = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            need = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return false;  // a continuation byte in lead position, or 0xF8..0xFF
        }
        // The lead byte counts among those left, so equality is already too short: with need = 2
        // and two bytes left, p[2] would lie past the end.
        if (static_cast<size_t>(end - p) <= need) return false;
        for (size_t i = 1; i <= need; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC starts at 0x2, becomes 0x82, then
            // 0x20AC.
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // C0 80, for example, decodes to 0, below the minimum of 0x80.
        if (cp < min) return false;                      // overlong form
        if (cp > 0x10FFFF) return false;                 // beyond Unicode
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;  // UTF-16 surrogate
        p += need + 1;
    }
    return true;
}

// Lowest byte first: 0x01020304 is appended as 04 03 02 01.
void WireWriter::WriteUInt32(uint32_t value) {
    uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                    static_cast<uint8_t>(value >> 24)};
    m_bytes.insert(m_bytes.end(), b, b + 4);
}

// A NaN or infinity records the error but its four bytes are still appended, so the caller has to
// check Failed().
void WireWriter::WriteFloat(float value) {
    if (!std::isfinite(value)) Fail(WireError::NotFinite);
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    WriteUInt32(bits);
}

// Over-long text leaves the buffer as it was, while invalid UTF-8 is still written after the error
// is noted. The limit test comes first because it also keeps the size within int32 for the cast.
void WireWriter::WriteString(std::string_view text) {
    if (text.size() > static_cast<size_t>(WireLimits::kMaxStringBytes)) {
        Fail(WireError::TooLong);
        return;
    }
    if (!IsValidUtf8(text)) Fail(WireError::InvalidUtf8);
    WriteInt32(static_cast<int32_t>(text.size()));
    m_bytes.insert(m_bytes.end(), text.begin(), text.end());
}

void WireWriter::WriteBlob(std::span<const uint8_t> bytes) {
    if (bytes.size() > static_cast<size_t>(WireLimits::kMaxBlobBytes)) {
        Fail(WireError::TooLong);
        return;
    }
    WriteInt32(static_cast<int32_t>(bytes.size()));
    WriteRaw(bytes);
}

// Returns false so that a read can end with "return Fail(...)". The offset is saved with the first
// error only, so callers must leave m_offset at the position to be reported.
bool WireReader::Fail(WireError error) {
    if (m_error == WireError::None) {
        m_error = error;
        m_errorOffset = m_offset;
    }
    return false;
}

bool WireReader::ReadByte(uint8_t& value) {
    if (Failed()) return false;
    if (Remaining() < 1) return Fail(WireError::Truncated);
    value = m_bytes[m_offset++];
    return true;
}

bool WireReader::ReadUInt32(uint32_t& value) {
    if (Failed()) return false;
    if (Remaining() < 4) return Fail(WireError::Truncated);
    const uint8_t* b = m_bytes.data() + m_offset;
    // Widening before the shift matters: a uint8_t promotes to int, and a top byte of 0x80 or more
    // shifted by 24 would not fit its positive range.
    value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    m_offset += 4;
    return true;
}

bool WireReader::ReadInt32(int32_t& value) {
    uint32_t bits = 0;
    if (!ReadUInt32(bits)) return false;
    value = static_cast<int32_t>(bits);
    return true;
}

bool WireReader::ReadFloat(float& value) {
    uint32_t bits = 0;
    size_t start = m_offset;
    if (!ReadUInt32(bits)) return false;
    float v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) {
        m_offset = start;  // the error points at the value
        return Fail(WireError::NotFinite);
    }
    value = v;
    return true;
}

// Looks at the byte before stepping over it, so an InvalidBool error reports the offset of that
// byte.
bool WireReader::ReadBool(bool& value) {
    if (Failed()) return false;
    if (Remaining() < 1) return Fail(WireError::Truncated);
    uint8_t b = m_bytes[m_offset];
    if (b > 1) return Fail(WireError::InvalidBool);
    ++m_offset;
    value = b == 1;
    return true;
}

// Reads a length or count and accepts 0 to limit inclusive. On a refused value the offset goes
// back to its first byte, but count already holds that value, so callers must not use it after
// false.
bool WireReader::ReadCount(int32_t& count, int32_t limit) {
    size_t start = m_offset;
    if (!ReadInt32(count)) return false;
    if (count < 0 || count > limit) {
        m_offset = start;
        return Fail(count < 0 ? WireError::NegativeLength : WireError::TooLong);
    }
    return true;
}

bool WireReader::ReadString(std::string& text) {
    int32_t length = 0;
    if (!ReadCount(length, WireLimits::kMaxStringBytes)) return false;
    // ReadCount has ruled out negatives, so the cast cannot turn one into a huge size. A failure
    // here reports the offset just after the length, and text stays unchanged.
    if (Remaining() < static_cast<size_t>(length)) return Fail(WireError::Truncated);
    std::string_view view(reinterpret_cast<const char*>(m_bytes.data() + m_offset), static_cast<size_t>(length));
    if (!IsValidUtf8(view)) return Fail(WireError::InvalidUtf8);
    text.assign(view);
    m_offset += static_cast<size_t>(length);
    return true;
}

bool WireReader::ReadBlob(std::vector<uint8_t>& bytes) {
    int32_t length = 0;
    if (!ReadCount(length, WireLimits::kMaxBlobBytes)) return false;
    // Checked before assign, so a length larger than the data neither allocates nor reads past the
    // end.
    if (Remaining() < static_cast<size_t>(length)) return Fail(WireError::Truncated);
    bytes.assign(m_bytes.begin() + static_cast<ptrdiff_t>(m_offset),
                 m_bytes.begin() + static_cast<ptrdiff_t>(m_offset) + length);
    m_offset += static_cast<size_t>(length);
    return true;
}

// On failure the recorded offset is that of the first unread byte.
bool WireReader::ExpectEnd() {
    if (Failed()) return false;
    if (Remaining() != 0) return Fail(WireError::TrailingBytes);
    return true;
}

// The result is a view into the reader's input, not a copy, so it is valid only as long as those
// bytes are. The offset moves to the end, which lets a following ExpectEnd succeed.
std::span<const uint8_t> WireReader::ReadRest() {
    if (Failed()) return {};
    auto rest = m_bytes.subspan(m_offset);
    m_offset = m_bytes.size();
    return rest;
}

}  // namespace ktv
