/*
 * Cuts a byte stream into length-prefixed frames and builds such frames for sending. Feed keeps an
 * incomplete frame in m_buffer until later bytes complete it, and Finish reports whether one was
 * left over at the end. The first bad length sets m_error for good.
 */
#include "remote/net/FrameCodec.h"

namespace ktv {

const char* FrameErrorText(FrameError error) {
    switch (error) {
        case FrameError::None: return "no error";
        case FrameError::TooLong: return "frame too long";
        case FrameError::Empty: return "empty frame";
        case FrameError::Truncated: return "truncated frame";
    }
    return "unknown frame error";
}

FrameCodec::FeedResult FrameCodec::Feed(std::span<const uint8_t> bytes) {
    FeedResult result;
    // After an error the frame boundaries are lost, so further bytes are ignored and the same
    // error is returned.
    if (m_error != FrameError::None) {
        result.error = m_error;
        return result;
    }
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    size_t pos = 0;
    while (m_buffer.size() - pos >= 4) {
        const uint8_t* b = m_buffer.data() + pos;
        // Little-endian: the bytes 05 01 00 00 give 5 + 256 = 261. Widening to size_t first keeps
        // the shift by 24 out of signed int.
        size_t length = size_t(b[0]) | size_t(b[1]) << 8 | size_t(b[2]) << 16 | size_t(b[3]) << 24;
        // Refused on the prefix alone: a hostile length never makes us buffer its payload.
        if (length > m_maxFrameSize) {
            m_error = FrameError::TooLong;
            break;
        }
        if (length == 0) {
            m_error = FrameError::Empty;
            break;
        }
        // The payload is not all here yet: pos stays on the prefix, so the next Feed reads the
        // length again.
        if (m_buffer.size() - pos - 4 < length) break;
        result.frames.emplace_back(b + 4, b + 4 + length);
        pos += 4 + length;
    }
    if (m_error != FrameError::None) {
        m_buffer.clear();
        m_buffer.shrink_to_fit();
        result.error = m_error;
    } else {
        // Erased once after the loop, not for each frame, so the remaining bytes move only once.
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<ptrdiff_t>(pos));
    }
    return result;
}

FrameError FrameCodec::Finish() const {
    if (m_error != FrameError::None) return m_error;
    // Even one to three bytes of a prefix count as a truncated frame.
    return m_buffer.empty() ? FrameError::None : FrameError::Truncated;
}

// The payload must hold at least one byte and no more than the receiver's maximum, or the
// receiving Feed refuses the frame.
void FrameCodec::AppendFrame(std::vector<uint8_t>& out, std::span<const uint8_t> payload) {
    uint32_t n = static_cast<uint32_t>(payload.size());
    uint8_t prefix[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                         static_cast<uint8_t>(n >> 24)};
    out.insert(out.end(), prefix, prefix + 4);
    out.insert(out.end(), payload.begin(), payload.end());
}

std::vector<uint8_t> FrameCodec::Encode(std::span<const uint8_t> payload) {
    std::vector<uint8_t> out;
    out.reserve(payload.size() + 4);
    AppendFrame(out, payload);
    return out;
}

}  // namespace ktv
