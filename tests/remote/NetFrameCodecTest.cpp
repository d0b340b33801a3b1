/*
 * Feeds byte streams to the frame codec and compares the frames and errors that come out. A frame
 * is a four-byte little-endian length followed by that many payload bytes. The codec keeps an
 * unfinished frame between feeds, and Finish tells whether the stream ended between frames. After
 * a bad length the codec stays in its error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NetBytes.h"
#include "remote/net/FrameCodec.h"

using namespace ktv;

namespace {

using nettest::Bytes;
using nettest::Cat;
using nettest::Le32;

struct Row {
    std::string name;
    Bytes input;
    // The complete payloads, without their length prefixes.
    std::vector<Bytes> frames;
    FrameError error;
    FrameError atEnd;  // what Finish() says afterwards
};

}  // namespace

TEST(FrameCodec, SplitsTheStreamIntoFrames) {
    const size_t max = FrameCodec::kMaxFrameSize;
    Bytes biggest(max, 0x5a);
    // The HTTP row fails because its first four bytes are read as a length: 'G', 'E', 'T' and a
    // space give 0x20544547, more than 500 million and far over the maximum.
    std::vector<Row> rows = {
        {"one frame", Cat({Le32(3), {'a', 'b', 'c'}}), {{'a', 'b', 'c'}}, FrameError::None, FrameError::None},
        {"two frames in one read", Cat({Le32(1), {1}, Le32(2), {2, 3}}), {{1}, {2, 3}}, FrameError::None,
         FrameError::None},
        {"half a length prefix", {3, 0}, {}, FrameError::None, FrameError::Truncated},
        {"payload still coming", Cat({Le32(3), {'a'}}), {}, FrameError::None, FrameError::Truncated},
        {"frame, then part of the next", Cat({Le32(1), {9}, Le32(4), {1}}), {{9}}, FrameError::None,
         FrameError::Truncated},
        {"exactly the maximum", Cat({Le32(static_cast<uint32_t>(max)), biggest}), {biggest}, FrameError::None,
         FrameError::None},
        // Refused on the prefix: the payload is never waited for.
        {"one byte over the maximum", Le32(static_cast<uint32_t>(max + 1)), {}, FrameError::TooLong,
         FrameError::TooLong},
        {"HTTP request instead of frames", Bytes{'G', 'E', 'T', ' ', '/', ' ', 'H'}, {}, FrameError::TooLong,
         FrameError::TooLong},
        {"frames before a bad length are kept", Cat({Le32(1), {7}, Le32(0xffffffff)}), {{7}}, FrameError::TooLong,
         FrameError::TooLong},
        {"zero length", Le32(0), {}, FrameError::Empty, FrameError::Empty},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FrameCodec codec;
        auto result = codec.Feed(row.input);
        EXPECT_EQ(result.error, row.error) << FrameErrorText(result.error);
        EXPECT_EQ(result.frames, row.frames);
        EXPECT_EQ(codec.Finish(), row.atEnd) << FrameErrorText(codec.Finish());
    }
}

TEST(FrameCodec, ByteByByteGivesTheSameFramesAsOneRead) {
    // The lengths 300 and 70000 need two and three bytes of the prefix, so a wrong byte order or a
    // lost prefix byte would show.
    std::vector<Bytes> payloads = {{1}, Bytes(300, 2), {3, 4, 5}, Bytes(70000, 6)};
    Bytes stream;
    for (const auto& p : payloads) FrameCodec::AppendFrame(stream, p);

    FrameCodec codec;
    std::vector<Bytes> got;
    for (uint8_t b : stream) {
        // Single bytes split the prefixes as well as the payloads, so the codec has to carry both
        // over from call to call.
        auto result = codec.Feed(std::span<const uint8_t>(&b, 1));
        ASSERT_EQ(result.error, FrameError::None);
        for (auto& f : result.frames) got.push_back(std::move(f));
    }
    EXPECT_EQ(got, payloads);
    EXPECT_EQ(codec.Buffered(), 0u);
    EXPECT_EQ(codec.Finish(), FrameError::None);
}

TEST(FrameCodec, ErrorIsFinal) {
    FrameCodec codec;
    EXPECT_EQ(codec.Feed(Le32(0)).error, FrameError::Empty);
    // A fresh codec would return one frame for this input; here the earlier zero length still
    // decides.
    auto after = codec.Feed(Cat({Le32(1), {1}}));
    EXPECT_EQ(after.error, FrameError::Empty);
    EXPECT_TRUE(after.frames.empty()) << "a broken stream yields nothing more";
}

TEST(FrameCodec, SmallerLimitForOneConnection) {
    FrameCodec codec(16);
    // The limit counts the payload without its prefix: 16 passes although 20 bytes arrive, and 17
    // is refused on the prefix alone.
    EXPECT_EQ(codec.Feed(Cat({Le32(16), Bytes(16, 1)})).frames.size(), 1u);
    EXPECT_EQ(codec.Feed(Le32(17)).error, FrameError::TooLong);
}
