#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "CatalogueTestData.h"
#include "catalogue/CatalogueAsset.h"
#include "support/TestServices.h"

namespace ktv {
namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

void PutU32(std::string& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = char((v >> (8 * i)) & 0xff);
}
void PutU64(std::string& bytes, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes[at + size_t(i)] = char((v >> (8 * i)) & 0xff);
}

// The records read must be the first ones of the original, each equal field by field.
void ExpectPrefix(const BookHolderSong& read, const BookHolderSong& original, const std::string& context) {
    ASSERT_LE(read.songDatas.size(), original.songDatas.size()) << context;
    for (size_t i = 0; i < read.songDatas.size(); ++i) {
        ASSERT_TRUE(read.songDatas[i]) << context;
        ASSERT_TRUE(*read.songDatas[i] == *original.songDatas[i]) << context << ": record " << i;
    }
}

class CatalogueAssetTest : public testing::Test {
protected:
    void SetUp() override {
        original = test::TieCatalogue(300, 3);  // two chunks, the second one short
        original.songDatas[5]->title = Str("");
        original.songDatas[6]->title = Str(std::string("with\0nul", 8));
        original.songDatas[7]->request_count = -2147483647 - 1;
        original.songDatas[8]->volume = 2147483647;
        path = dir.path() / "BookHolderSong.asset";
        std::string error;
        ASSERT_TRUE(WriteCatalogueAsset(path.string(), original, &error)) << error;
        bytes = ReadBytes(path);
    }

    std::optional<BookHolderSong> ReadVariant(const std::string& variant, std::string& error) {
        fs::path p = dir.path() / "variant.asset";
        WriteBytes(p, variant);
        return ReadCatalogueAsset(p.string(), &error);
    }

    test::TempDir dir;
    BookHolderSong original;
    fs::path path;
    std::string bytes;
};

TEST_F(CatalogueAssetTest, RoundTripGivesEqualRecordsInOneBlock) {
    std::string error = "stale";
    auto read = ReadCatalogueAsset(path.string(), &error);
    ASSERT_TRUE(read.has_value()) << error;
    EXPECT_EQ(error, "");
    ASSERT_EQ(read->songDatas.size(), original.songDatas.size());
    ExpectPrefix(*read, original, "round trip");
    EXPECT_EQ(read->songDatas[6]->title.size(), 8u);
    // One allocation: every reference shares the owner of the first and the records are adjacent.
    for (size_t i = 1; i < read->songDatas.size(); ++i) {
        const SongRef& a = read->songDatas[0];
        const SongRef& b = read->songDatas[i];
        ASSERT_FALSE(a.owner_before(b) || b.owner_before(a)) << i;
        ASSERT_EQ(b.get(), a.get() + i);
    }
}

TEST_F(CatalogueAssetTest, EachDistinctTextIsStoredOnce) {
    BookHolderSong repeated;
    for (int i = 0; i < 50; ++i)
        repeated.songDatas.push_back(test::MakeSong({{"id", std::to_string(i)}, {"singer", "周杰倫周杰倫"}, {"title", "同一首歌名"}}));
    fs::path p = dir.path() / "repeated.asset";
    ASSERT_TRUE(WriteCatalogueAsset(p.string(), repeated, nullptr));
    std::string data = ReadBytes(p);
    for (const char* text : {"周杰倫周杰倫", "同一首歌名"}) {
        size_t first = data.find(text);
        ASSERT_NE(first, std::string::npos) << text;
        EXPECT_EQ(data.find(text, first + 1), std::string::npos) << text << " stored twice";
    }
}

TEST_F(CatalogueAssetTest, EmptyCatalogueRoundTrips) {
    fs::path p = dir.path() / "empty.asset";
    ASSERT_TRUE(WriteCatalogueAsset(p.string(), BookHolderSong{}, nullptr));
    std::string error;
    auto read = ReadCatalogueAsset(p.string(), &error);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->songDatas.empty());
    EXPECT_EQ(error, "");
}

TEST_F(CatalogueAssetTest, TruncationAtAnyPointGivesAPrefixAndAnError) {
    for (size_t cut = 0; cut < bytes.size(); cut += (cut < 200 ? 1 : 331)) {
        std::string error;
        auto read = ReadVariant(bytes.substr(0, cut), error);
        EXPECT_FALSE(error.empty()) << "cut at " << cut;
        if (read) ExpectPrefix(*read, original, "cut at " + std::to_string(cut));
        else EXPECT_LT(cut, 8u) << "only a file too short to show the magic is refused outright";
    }
    // Cut inside the last chunk: every whole chunk before it is kept.
    std::string error;
    auto read = ReadVariant(bytes.substr(0, bytes.size() - 10), error);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->songDatas.size(), 256u);
    EXPECT_NE(error.find("truncated"), std::string::npos) << error;
}

TEST_F(CatalogueAssetTest, BitFlipsAreCaughtAndLoseOnlyTheDamagedChunkOnward) {
    for (size_t at = 0; at < bytes.size(); at += (at < 120 ? 1 : 257)) {
        for (int bit : {0, 7}) {
            std::string damaged = bytes;
            damaged[at] = char(damaged[at] ^ (1 << bit));
            std::string error;
            auto read = ReadVariant(damaged, error);
            std::string context = "flip at " + std::to_string(at) + " bit " + std::to_string(bit);
            EXPECT_FALSE(error.empty()) << context;
            if (read) ExpectPrefix(*read, original, context);
            else EXPECT_LT(at, 8u) << context << ": only magic and version damage refuse the file";
        }
    }
}

TEST_F(CatalogueAssetTest, DamageInTheLastChunkKeepsTheChunksBefore) {
    std::string damaged = bytes;
    damaged[bytes.size() - 20] ^= 0x10;
    std::string error;
    auto read = ReadVariant(damaged, error);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->songDatas.size(), 256u);
    ExpectPrefix(*read, original, "last chunk damaged");
    EXPECT_NE(error.find("checksum"), std::string::npos) << error;
}

TEST_F(CatalogueAssetTest, HeaderCountsLargerThanTheFileAllocateNothingHuge) {
    for (size_t field : {12u, 16u}) {  // string count, record count
        std::string forged = bytes;
        PutU32(forged, field, 0xffffffffu);
        PutU64(forged, 28, CatalogueAssetChecksum(forged.data(), 28));
        std::string error;
        auto read = ReadVariant(forged, error);
        ASSERT_TRUE(read.has_value()) << field;
        EXPECT_FALSE(error.empty()) << field;
        ExpectPrefix(*read, original, "forged count at " + std::to_string(field));
    }
    std::string forged = bytes;
    PutU64(forged, 20, uint64_t(1) << 62);  // string table size
    PutU64(forged, 28, CatalogueAssetChecksum(forged.data(), 28));
    std::string error;
    auto read = ReadVariant(forged, error);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->songDatas.empty());
    EXPECT_NE(error.find("truncated"), std::string::npos) << error;
}

TEST_F(CatalogueAssetTest, StringIndexOutOfRangeStopsAtThatRecord) {
    // A writer fault rather than damage: the chunk checksum is right, the index is not.
    std::string forged = bytes;
    uint32_t stringCount = uint32_t((unsigned char)forged[12]) | uint32_t((unsigned char)forged[13]) << 8 |
                           uint32_t((unsigned char)forged[14]) << 16 | uint32_t((unsigned char)forged[15]) << 24;
    uint64_t tableSize = 0;
    for (int i = 7; i >= 0; --i) tableSize = (tableSize << 8) | (unsigned char)forged[20 + size_t(i)];
    const size_t recordSize = 177;
    const size_t chunkStart = 36 + tableSize + 8;
    PutU32(forged, chunkStart + 3 * recordSize + 8, stringCount);  // record 3, third string field
    PutU64(forged, chunkStart + 256 * recordSize,
           CatalogueAssetChecksum(forged.data() + chunkStart, 256 * recordSize));
    std::string error;
    auto read = ReadVariant(forged, error);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->songDatas.size(), 3u);
    ExpectPrefix(*read, original, "bad index");
    EXPECT_NE(error.find("record 3"), std::string::npos) << error;
}

// Damage the checksum cannot see (a writer fault): the string table is handed to the string
// pool as it lies, so every entry's length and closing NUL are checked before that.
TEST_F(CatalogueAssetTest, MalformedStringTableEntriesAreRefusedBeforeInterning) {
    uint64_t tableSize = 0;
    for (int i = 7; i >= 0; --i) tableSize = (tableSize << 8) | (unsigned char)bytes[20 + size_t(i)];
    const size_t table = 36;
    uint32_t firstLen = 0;
    for (int i = 3; i >= 0; --i) firstLen = (firstLen << 8) | (unsigned char)bytes[table + size_t(i)];
    struct Case {
        const char* name;
        std::function<void(std::string&)> forge;
        const char* errorMentions;
    };
    std::vector<Case> cases = {
        {"MissingNul", [&](std::string& b) { b[table + 4 + firstLen] = 'x'; }, "entry 0"},
        {"LengthPastTheTable", [&](std::string& b) { PutU32(b, table, uint32_t(tableSize)); }, "entry 0"},
        {"LengthOneShort", [&](std::string& b) { PutU32(b, table, firstLen + 1); }, "damaged string table"},
    };
    for (const Case& c : cases) {
        std::string forged = bytes;
        c.forge(forged);
        PutU64(forged, table + tableSize, CatalogueAssetChecksum(forged.data() + table, tableSize));
        std::string error;
        const size_t poolBefore = Str::PoolCount();
        auto read = ReadVariant(forged, error);
        ASSERT_TRUE(read.has_value()) << c.name;
        EXPECT_TRUE(read->songDatas.empty()) << c.name;
        EXPECT_NE(error.find(c.errorMentions), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(Str::PoolCount(), poolBefore) << c.name << ": nothing of a refused table is interned";
    }
}

TEST_F(CatalogueAssetTest, TrailingBytesKeepEveryRecordButReportIt) {
    std::string error;
    auto read = ReadVariant(bytes + "junk", error);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->songDatas.size(), original.songDatas.size());
    EXPECT_FALSE(error.empty());
}

struct RefusedFile {
    const char* name;
    std::string bytes;
    const char* errorMentions;
};

TEST_F(CatalogueAssetTest, FilesThatAreNotAnAssetAreRefused) {
    auto withVersion = [&](char version) {
        std::string v = bytes;
        v[6] = version;
        return v;
    };
    std::vector<RefusedFile> cases = {
        {"Empty", "", "not a catalogue asset"},
        {"Text", "hello, this is no catalogue at all", "not a catalogue asset"},
        {"WrongMagic", "KTVCAX" + bytes.substr(6), "not a catalogue asset"},
        // The first format had no NUL after each text: read as this one it would misplace every text.
        {"OldVersion", withVersion(1), "unsupported version 1"},
        {"NewerVersion", withVersion(3), "unsupported version 3"},
    };
    for (const RefusedFile& c : cases) {
        std::string error;
        EXPECT_FALSE(ReadVariant(c.bytes, error).has_value()) << c.name;
        EXPECT_NE(error.find(c.errorMentions), std::string::npos) << c.name << ": " << error;
    }
    std::string error;
    EXPECT_FALSE(ReadCatalogueAsset((dir.path() / "missing.asset").string(), &error).has_value());
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

TEST_F(CatalogueAssetTest, FailedWriteLeavesNoFileBehind) {
    std::string error;
    fs::path target = dir.path() / "no-such-folder" / "out.asset";
    EXPECT_FALSE(WriteCatalogueAsset(target.string(), original, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(target));

    BookHolderSong withHole = original;
    withHole.songDatas[3] = nullptr;
    fs::path other = dir.path() / "hole.asset";
    EXPECT_FALSE(WriteCatalogueAsset(other.string(), withHole, &error));
    EXPECT_FALSE(fs::exists(other));
    // The good file from SetUp is untouched and nothing else (no temporary) is left.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(ReadBytes(path), bytes);
}

TEST_F(CatalogueAssetTest, RewriteReplacesTheFileWhole) {
    BookHolderSong small = test::MakeAsset({test::MakeSong({{"id", "only"}})});
    ASSERT_TRUE(WriteCatalogueAsset(path.string(), small, nullptr));
    auto read = ReadCatalogueAsset(path.string(), nullptr);
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->songDatas.size(), 1u);
    EXPECT_EQ(read->songDatas[0]->id.view(), "only");
}

}  // namespace
}  // namespace ktv
