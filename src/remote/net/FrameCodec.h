#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ktv {

enum class FrameError : uint8_t {
    None,
    TooLong,    // the length prefix announces more than the maximum frame size
    Empty,      // a zero length: every message has at least its kind byte
    Truncated,  // the stream ended inside a frame
};

const char* FrameErrorText(FrameError error);

// Splits a byte stream into frames: uint32 little-endian payload length, then the payload.
// Holds no socket; the transport feeds it whatever arrived. After an error it stays failed:
// the connection it belongs to must be closed.
class FrameCodec {
public:
    static constexpr size_t kMaxFrameSize = 1024 * 1024;

    struct FeedResult {
        std::vector<std::vector<uint8_t>> frames;  // complete frames, in order, before any error
        FrameError error = FrameError::None;
    };

    explicit FrameCodec(size_t maxFrameSize = kMaxFrameSize) : m_maxFrameSize(maxFrameSize) {}

    FeedResult Feed(std::span<const uint8_t> bytes);
    // At the end of the stream: Truncated when part of a frame is still buffered.
    FrameError Finish() const;
    size_t Buffered() const { return m_buffer.size(); }
    FrameError Error() const { return m_error; }

    static void AppendFrame(std::vector<uint8_t>& out, std::span<const uint8_t> payload);
    static std::vector<uint8_t> Encode(std::span<const uint8_t> payload);

private:
    size_t m_maxFrameSize;
    std::vector<uint8_t> m_buffer;
    FrameError m_error = FrameError::None;
};

}  // namespace ktv
