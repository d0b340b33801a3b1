/*
 * Checks the byte format that WireWriter produces and WireReader accepts: integers, floats, flags,
 * strings, arrays and records. Most cases are rows of input bytes, expected value and expected
 * error; CheckRows reads each one and, where the read succeeds, writes the value back and compares
 * the bytes. The inputs are put together by hand from Le32, Text and raw bytes, so a mistake that
 * reader and writer share still shows. Separate tests cover a string exactly at the limit, the
 * first error sticking, leftover bytes and the writer's own refusals.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "NetBytes.h"
#include "remote/net/Wire.h"

using namespace ktv;

namespace {

using nettest::Bytes;
using nettest::Cat;
using nettest::Le32;

// Gives the bare bytes with no length in front and no terminator, so a row states the length
// itself and can make it disagree with the text.
Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

template <class T>
struct ReadRow {
    const char* name;
    Bytes input;
    // Compared only when the read succeeds; in a failing row it is just a filler.
    T expected;
    WireError error;
};

// Every row is read; a row that reads cleanly must also be what the writer produces for
// its value, so the table checks both directions.
template <class T>
void CheckRows(const std::vector<ReadRow<T>>& rows) {
    // The element type is named at each call because it cannot be deduced from a nested braced
    // list.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WireReader reader(row.input);
        T value{};
        bool ok = reader.Read(value);
        EXPECT_EQ(reader.Error(), row.error) << WireErrorText(reader.Error());
        EXPECT_EQ(ok, row.error == WireError::None);
        // A refused input has no value to write back, so the round trip stops here.
        if (!ok) continue;
        EXPECT_EQ(value, row.expected);
        // Catches a reader that gets the right value but leaves part of the input unread.
        EXPECT_EQ(reader.Remaining(), 0u);
        WireWriter writer;
        writer.Write(row.expected);
        EXPECT_FALSE(writer.Failed());
        EXPECT_EQ(writer.Bytes(), row.input);
    }
}

// A record goes on the wire in the order of wireFields, not by name, so reordering that tuple
// changes the format. The defaulted comparison is what lets CheckRows compare whole records.
struct Mirror {
    std::string songDataID;
    int32_t listIndex = 0;
    bool isYoutube = false;
    static constexpr auto wireFields = std::make_tuple(&Mirror::songDataID, &Mirror::listIndex, &Mirror::isYoutube);
    bool operator==(const Mirror&) const = default;
};

// length is an ordinary field beside the counts that each array carries itself. A list of two
// entries therefore holds the number 2 three times: length, the count of songIDs and the count of
// isYT.
struct IdList {
    int32_t length = 0;
    std::vector<std::string> songIDs;
    std::vector<bool> isYT;
    static constexpr auto wireFields = std::make_tuple(&IdList::length, &IdList::songIDs, &IdList::isYT);
    bool operator==(const IdList&) const = default;
};

}  // namespace

TEST(Wire, Int32IsLittleEndian) {
    CheckRows<int32_t>({
        {"zero", Le32(0), 0, WireError::None},
        {"byte order", {0x78, 0x56, 0x34, 0x12}, 0x12345678, WireError::None},
        {"minus one", {0xff, 0xff, 0xff, 0xff}, -1, WireError::None},
        {"lowest", {0, 0, 0, 0x80}, std::numeric_limits<int32_t>::min(), WireError::None},
        {"three bytes", {1, 2, 3}, 0, WireError::Truncated},
        {"nothing", {}, 0, WireError::Truncated},
    });
}

// Values are compared exactly, without a tolerance, because the four bytes must survive unchanged:
// 1.0f is 0x3f800000, so its bytes are 00 00 80 3f. NaN and infinity are well-formed floats but
// are still refused.
TEST(Wire, FloatIsLittleEndianIeeeAndFinite) {
    CheckRows<float>({
        {"one", {0x00, 0x00, 0x80, 0x3f}, 1.0f, WireError::None},
        {"minus two and a half", {0x00, 0x00, 0x20, 0xc0}, -2.5f, WireError::None},
        {"smallest volume step", Le32(0x38d1b717), 0.0001f, WireError::None},
        {"NaN", {0x00, 0x00, 0xc0, 0x7f}, 0, WireError::NotFinite},
        {"infinity", {0x00, 0x00, 0x80, 0x7f}, 0, WireError::NotFinite},
        {"two bytes", {0x80, 0x3f}, 0, WireError::Truncated},
    });
}

// Other non-zero bytes are not taken as true. Each flag thus has one encoding, which the
// write-back in CheckRows relies on.
TEST(Wire, BoolIsOneByteZeroOrOne) {
    CheckRows<bool>({
        {"false", {0}, false, WireError::None},
        {"true", {1}, true, WireError::None},
        {"two", {2}, false, WireError::InvalidBool},
        {"0xff", {0xff}, false, WireError::InvalidBool},
        {"nothing", {}, false, WireError::Truncated},
    });
}

// The length counts bytes, not characters: the two characters of the CJK title take 6 and the
// single emoji takes 4. UTF-8 is judged within the stated length only, so a three-byte character
// under a length of 2 is invalid although its last byte is present.
TEST(Wire, StringIsLengthAndValidUtf8) {
    CheckRows<std::string>({
        {"empty", Le32(0), "", WireError::None},
        {"ascii id", Cat({Le32(6), Text("K00123")}), "K00123", WireError::None},
        {"CJK title", Cat({Le32(6), Text("歌手")}), "歌手", WireError::None},
        {"four-byte character", Cat({Le32(4), Text("🎤")}), "🎤", WireError::None},
        {"JSON text", Cat({Le32(19), Text("{\"id\":\"yt:a\\u4e00\"}")}), "{\"id\":\"yt:a\\u4e00\"}", WireError::None},
        {"length past the end", Cat({Le32(5), Text("abc")}), "", WireError::Truncated},
        {"length cut short", {3, 0}, "", WireError::Truncated},
        {"negative length", Le32(0xffffffff), "", WireError::NegativeLength},
        // Refused on the length alone: the reader must not wait for or allocate 256 KiB + 1.
        {"over the bound", Le32(WireLimits::kMaxStringBytes + 1), "", WireError::TooLong},
        {"lone continuation byte", Cat({Le32(1), {0x80}}), "", WireError::InvalidUtf8},
        {"overlong slash", Cat({Le32(2), {0xc0, 0xaf}}), "", WireError::InvalidUtf8},
        {"UTF-16 surrogate", Cat({Le32(3), {0xed, 0xa0, 0x80}}), "", WireError::InvalidUtf8},
        {"beyond U+10FFFF", Cat({Le32(4), {0xf4, 0x90, 0x80, 0x80}}), "", WireError::InvalidUtf8},
        {"character cut by the length", Cat({Le32(2), {0xe6, 0xad, 0x8c}}), "", WireError::InvalidUtf8},
        {"0xff byte", Cat({Le32(1), {0xff}}), "", WireError::InvalidUtf8},
    });
}

// Together with the over-the-bound row above, this fixes the limit as inclusive: kMaxStringBytes
// passes and one byte more fails.
TEST(Wire, StringAtTheBoundIsAccepted) {
    std::string big(WireLimits::kMaxStringBytes, 'x');
    WireWriter writer;
    writer.Write(big);
    ASSERT_FALSE(writer.Failed());
    WireReader reader(writer.Bytes());
    std::string back;
    EXPECT_TRUE(reader.Read(back));
    EXPECT_EQ(back.size(), big.size());
}

// The row with 60000 elements would need 240000 bytes but has 4 left. It expects Truncated rather
// than TooLong, so it works only while 60000 stays within kMaxArrayCount.
TEST(Wire, ArrayIsCountAndElements) {
    CheckRows<std::vector<int32_t>>({
        {"two", Cat({Le32(2), Le32(1), Le32(2)}), {1, 2}, WireError::None},
        {"empty", Le32(0), {}, WireError::None},
        {"negative count", Le32(0xfffffffe), {}, WireError::NegativeLength},
        {"count over the bound", Le32(WireLimits::kMaxArrayCount + 1), {}, WireError::TooLong},
        // A count the remaining bytes cannot hold is refused before anything is reserved.
        {"count past the end", Cat({Le32(60000), Le32(1)}), {}, WireError::Truncated},
        {"element cut", Cat({Le32(2), Le32(1), {2, 0}}), {}, WireError::Truncated},
    });
    // Flags take one byte each and are not packed into bits, although std::vector<bool> packs them
    // in memory.
    CheckRows<std::vector<bool>>({
        {"flags", Cat({Le32(3), {1, 0, 1}}), {true, false, true}, WireError::None},
        {"bad flag", Cat({Le32(2), {1, 7}}), {}, WireError::InvalidBool},
    });
    CheckRows<std::vector<std::string>>({
        {"ids", Cat({Le32(2), Le32(1), Text("a"), Le32(2), Text("bc")}), {"a", "bc"}, WireError::None},
        {"bad second id", Cat({Le32(2), Le32(1), Text("a"), Le32(1), {0xc3}}), {}, WireError::InvalidUtf8},
    });
}

// Fields follow each other with no names, tags or padding: the catalogue song is 4 + 3 bytes of
// string, 4 of index and 1 of flag, 12 in all.
TEST(Wire, RecordsAreWrittenFieldByFieldInWireOrder) {
    CheckRows<Mirror>({
        {"catalogue song", Cat({Le32(3), Text("K01"), Le32(2), {0}}), Mirror{"K01", 2, false}, WireError::None},
        {"flag missing", Cat({Le32(3), Text("K01"), Le32(2)}), {}, WireError::Truncated},
    });
    CheckRows<IdList>({
        {"two entries", Cat({Le32(2), Le32(2), Le32(1), Text("a"), Le32(1), Text("b"), Le32(2), {0, 1}}),
         IdList{2, {"a", "b"}, {false, true}}, WireError::None},
        {"empty list", Cat({Le32(0), Le32(0), Le32(0)}), IdList{}, WireError::None},
    });
    // An array of records, as the join transfer carries its two lists.
    CheckRows<std::vector<IdList>>({
        {"wait and played", Cat({Le32(2), Le32(1), Le32(1), Le32(1), Text("w"), Le32(1), {0}, Le32(0), Le32(0), Le32(0)}),
         {IdList{1, {"w"}, {false}}, IdList{}}, WireError::None},
    });
}

TEST(Wire, FirstErrorSticksAndPointsAtTheValue) {
    // Bytes 0 to 3 hold a good integer, 4 to 7 a string length of -1, and 8 to 11 an integer that
    // must not be reached.
    Bytes input = Cat({Le32(7), Le32(0xffffffff), Le32(9)});
    WireReader reader(input);
    int32_t a = 0, c = 0;
    std::string b;
    EXPECT_TRUE(reader.Read(a));
    EXPECT_FALSE(reader.Read(b));
    EXPECT_FALSE(reader.Read(c)) << "reads after a failure fail too";
    EXPECT_EQ(reader.Error(), WireError::NegativeLength);
    // The offset is where the refused value begins, not where reading stopped after its length.
    EXPECT_EQ(reader.ErrorOffset(), 4u);
    EXPECT_EQ(c, 0);
}

// Reading one value does not object to what follows it. Only ExpectEnd turns the spare byte into
// an error, so a caller that wants an exact fit has to ask for it.
TEST(Wire, TrailingBytesAreAnErrorWhenTheEndIsExpected) {
    Bytes input = Cat({Le32(1), {0}});
    WireReader reader(input);
    int32_t v = 0;
    EXPECT_TRUE(reader.Read(v));
    EXPECT_FALSE(reader.ExpectEnd());
    EXPECT_EQ(reader.Error(), WireError::TrailingBytes);
}

// The writer applies the reader's limits and reports the same error codes. The last row shows that
// a bad field inside a record fails the whole write.
TEST(Wire, WriterRefusesWhatThePeerWouldRefuse) {
    struct Row {
        const char* name;
        std::function<void(WireWriter&)> write;
        WireError error;
    };
    std::vector<Row> rows = {
        {"string over the bound", [](WireWriter& w) { w.Write(std::string(WireLimits::kMaxStringBytes + 1, 'x')); },
         WireError::TooLong},
        {"invalid UTF-8", [](WireWriter& w) { w.Write(std::string("\xff\xfe")); }, WireError::InvalidUtf8},
        {"NaN", [](WireWriter& w) { w.Write(std::nanf("")); }, WireError::NotFinite},
        {"infinity", [](WireWriter& w) { w.Write(std::numeric_limits<float>::infinity()); }, WireError::NotFinite},
        {"array over the bound",
         [](WireWriter& w) { w.Write(std::vector<bool>(WireLimits::kMaxArrayCount + 1, true)); }, WireError::TooLong},
        {"bad id inside a record", [](WireWriter& w) { w.Write(Mirror{"\xc3", 0, false}); }, WireError::InvalidUtf8},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new writer for each row keeps one row's error from showing up in the next.
        WireWriter w;
        row.write(w);
        EXPECT_TRUE(w.Failed());
        EXPECT_EQ(w.Error(), row.error);
    }
}
