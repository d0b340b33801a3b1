/*
 * A catalogue is written to a binary asset, often damaged or forged on purpose, and read back to
 * see which records survive and what error is given. ReadCatalogueAsset checks the file at once
 * and builds the records, while OpenCatalogueAsset can return an image that SongDataManager checks
 * as queries reach its parts. Plain damage must be caught by checksums; forged contents are
 * resealed first, so that the checks behind the checksums are reached. Battery turns a catalogue's
 * answers into one text, which lets a damaged or mapped catalogue be compared with one built from
 * plain records.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "CatalogueTestData.h"
#include "catalogue/CatalogueAsset.h"
#include "catalogue/CatalogueImage.h"
#include "catalogue/ZhTwDate.h"
#include "catalogue/SongDataManager.h"
#include "platform/AtomicFile.h"
#include "support/TestServices.h"

namespace ktv {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not a failure.
std::string ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A new file each time, as the writer makes one: a run keeps an opened asset mapped, so a
// file is replaced, never rewritten in place.
void WriteBytes(const fs::path& p, const std::string& bytes) {
    // Removing the name first makes the stream create a new file, so a mapping of the old one
    // keeps its contents.
    fs::remove(p);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Stores the lowest byte first: 0x01020304 becomes 04 03 02 01. The caller must make sure that
// four bytes exist at that offset.
void PutU32(std::string& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = char((v >> (8 * i)) & 0xff);
}

// The records read must be the first ones of the original, each equal field by field.
void ExpectPrefix(const BookHolderSong& read, const BookHolderSong& original, const std::string& context) {
    // Fatal, because the loop below indexes original by read's positions. An empty read passes, so
    // tests that expect a certain number of records check the count themselves.
    ASSERT_LE(read.songDatas.size(), original.songDatas.size()) << context;
    for (size_t i = 0; i < read.songDatas.size(); ++i) {
        ASSERT_TRUE(read.songDatas[i]) << context;
        ASSERT_TRUE(*read.songDatas[i] == *original.songDatas[i]) << context << ": record " << i;
    }
}

// Writes one good asset per test and keeps it both as records and as raw bytes. Tests edit a copy
// of the bytes and compare what is read with the records.
class CatalogueAssetTest : public testing::Test {
protected:
    void SetUp() override {
        original = test::TieCatalogue(300, 3);  // two chunks, the second one short
        original.songDatas[5]->title = Str("");
        // The explicit length keeps the text past its NUL: 4 + 1 + 3 = 8 characters. Without it
        // the title would end at "with".
        original.songDatas[6]->title = Str(std::string("with\0nul", 8));
        // The smallest int, written as a subtraction because 2147483648 itself does not fit in an
        // int. The next line takes the largest one.
        original.songDatas[7]->request_count = -2147483647 - 1;
        original.songDatas[8]->volume = 2147483647;
        path = dir.path() / "BookHolderSong.asset";
        std::string error;
        ASSERT_TRUE(WriteCatalogueAsset(path.string(), original, &error)) << error;
        bytes = ReadBytes(path);
    }

    // Takes the whole-read route. The one file name is reused, which works because WriteBytes
    // replaces the file.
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
    // Starts non-empty to show that a successful read clears the message.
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
        // If neither reference orders before the other, they share one control block, hence one
        // owner.
        ASSERT_FALSE(a.owner_before(b) || b.owner_before(a)) << i;
        ASSERT_EQ(b.get(), a.get() + i);
    }
}

TEST_F(CatalogueAssetTest, EachDistinctTextIsStoredOnceInTheStringTable) {
    BookHolderSong repeated;
    // The ids differ while singer and title repeat 50 times, so a writer that did not merge equal
    // texts would be noticed.
    for (int i = 0; i < 50; ++i)
        repeated.songDatas.push_back(test::MakeSong({{"id", std::to_string(i)}, {"singer", "周杰倫周杰倫"}, {"title", "同一首歌名"}}));
    fs::path p = dir.path() / "repeated.asset";
    ASSERT_TRUE(WriteCatalogueAsset(p.string(), repeated, nullptr));
    std::string data = ReadBytes(p);
    auto sections = CatalogueAssetSections(data);
    ASSERT_TRUE(sections.has_value());
    // The search is limited to the text section, so bytes of other sections cannot count as a
    // second copy.
    const std::string table = data.substr((*sections)[kSecStrText].offset, (*sections)[kSecStrText].size);
    for (const char* text : {"周杰倫周杰倫", "同一首歌名"}) {
        size_t first = table.find(text);
        ASSERT_NE(first, std::string::npos) << text;
        // Searching from one byte after the first hit, not from its end, would find an overlapping
        // copy as well.
        EXPECT_EQ(table.find(text, first + 1), std::string::npos) << text << " stored twice";
    }
}

TEST_F(CatalogueAssetTest, EmptyCatalogueRoundTrips) {
    fs::path p = dir.path() / "empty.asset";
    ASSERT_TRUE(WriteCatalogueAsset(p.string(), BookHolderSong{}, nullptr));
    std::string error;
    auto read = ReadCatalogueAsset(p.string(), &error);
    // An empty catalogue is a present result with no records, unlike a refused file, which gives
    // no result at all.
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->songDatas.empty());
    EXPECT_EQ(error, "");
}

// Both ways in: the whole read, and the opened file the catalogue reads as it goes.
TEST_F(CatalogueAssetTest, TruncationAtAnyPointGivesAPrefixAndAnError) {
    // Each cut from 0 to 300 is tried, then one in 331 bytes (631, 962 and so on), which covers
    // the header closely and keeps the run short. The full size is left out, since that file is
    // whole.
    for (size_t cut = 0; cut < bytes.size(); cut += (cut < 300 ? 1 : 331)) {
        for (bool open : {false, true}) {
            std::string error;
            fs::path p = dir.path() / "variant.asset";
            WriteBytes(p, bytes.substr(0, cut));
            auto read = open ? OpenCatalogueAsset(p.string(), &error) : ReadCatalogueAsset(p.string(), &error);
            const std::string context = (open ? "open, cut at " : "read, cut at ") + std::to_string(cut);
            EXPECT_FALSE(error.empty()) << context;
            if (read) {
                EXPECT_EQ(read->image, nullptr) << context << ": a cut file is never read as it lies";
                ExpectPrefix(*read, original, context);
            } else {
                EXPECT_LT(cut, 8u) << "only a file too short to show the magic is refused outright";
            }
        }
    }
    // Cut after the records: every record is whole and kept.
    std::string error;
    // Losing the last byte damages something after the records, so it must be reported without
    // costing a song.
    auto read = ReadVariant(bytes.substr(0, bytes.size() - 1), error);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->songDatas.size(), original.songDatas.size());
    EXPECT_NE(error.find("truncated"), std::string::npos) << error;
}

TEST_F(CatalogueAssetTest, BitFlipsAreCaughtAndLoseOnlyTheDamagedPartOnward) {
    for (size_t at = 0; at < bytes.size(); at += (at < 600 ? 1 : 257)) {
        // The lowest and highest bits of the byte: 0x41 becomes 0x40 or 0xC1. Offsets are tried
        // one by one up to 600, then every 257 bytes.
        for (int bit : {0, 7}) {
            std::string damaged = bytes;
            damaged[at] = char(damaged[at] ^ (1 << bit));
            std::string error;
            auto read = ReadVariant(damaged, error);
            std::string context = "flip at " + std::to_string(at) + " bit " + std::to_string(bit);
            EXPECT_FALSE(error.empty()) << context;
            if (read) {
                // How many records survive depends on where the flip lies; what is required is
                // that none is wrong and none is skipped.
                ExpectPrefix(*read, original, context);
                EXPECT_EQ(read->image, nullptr) << context;
            } else {
                EXPECT_LT(at, 8u) << context << ": only magic and version damage refuse the file";
            }
        }
    }
}

TEST_F(CatalogueAssetTest, DamageInTheRecordsKeepsTheChunksBefore) {
    // Damage in the third checked chunk of the records keeps the records wholly inside the first two.
    BookHolderSong big = test::TieCatalogue(1000, 5);
    ASSERT_TRUE(WriteCatalogueAsset(path.string(), big, nullptr));
    std::string data = ReadBytes(path);
    // Located while the data is still good, then used to place the damage 100 bytes into the third
    // chunk.
    const auto records = (*CatalogueAssetSections(data))[kSecRecords];
    data[records.offset + 2 * kCatalogueChunkSize + 100] ^= 0x10;
    std::string error;
    auto read = ReadVariant(data, error);
    ASSERT_TRUE(read.has_value());
    // The quotient rounds down, so a record that runs from the second chunk into the damaged third
    // one is not counted.
    EXPECT_EQ(read->songDatas.size(), 2 * kCatalogueChunkSize / kCatalogueRecordSize);
    ExpectPrefix(*read, big, "third chunk damaged");
    EXPECT_NE(error.find("checksum"), std::string::npos) << error;
}

TEST_F(CatalogueAssetTest, CountsThatDisagreeWithTheSectionsAllocateNothingHuge) {
    for (size_t field : {12u, 16u, 20u}) {  // string count, record count, load count
        std::string forged = bytes;
        PutU32(forged, field, 0xffffffffu);
        // Resealing makes the checksums match the forged count. Without it the checksum would
        // catch the change, and the comparison of count and section size would not be tested.
        ResealCatalogueAsset(forged);
        std::string error;
        auto read = ReadVariant(forged, error);
        // The file is accepted as an asset but gives no records, because a count that cannot be
        // true leaves no way to tell where they end.
        ASSERT_TRUE(read.has_value()) << field;
        EXPECT_TRUE(read->songDatas.empty()) << field;
        EXPECT_NE(error.find("damaged"), std::string::npos) << field << ": " << error;
    }
}

// Writer faults rather than damage: the checksums are right, the contents are not.
TEST_F(CatalogueAssetTest, StringIndexOutOfRangeStopsAtThatRecord) {
    std::string forged = bytes;
    uint32_t stringCount;
    // The string count is a header field at offset 12, the same one forged in the count test.
    std::memcpy(&stringCount, &forged[12], 4);
    const auto records = (*CatalogueAssetSections(forged))[kSecRecords];
    // Record 3's title: a text reference one past the table.
    PutU32(forged, records.offset + 3 * kCatalogueRecordSize + offsetof(SongData, title),
           Str::TagOfSlot(kCatalogueRecordSlot) | stringCount);
    ResealCatalogueAsset(forged);
    std::string error;
    auto read = ReadVariant(forged, error);
    ASSERT_TRUE(read.has_value());
    // Records 0, 1 and 2 come before the bad title in record 3.
    EXPECT_EQ(read->songDatas.size(), 3u);
    ExpectPrefix(*read, original, "bad index");
    EXPECT_NE(error.find("out of range"), std::string::npos) << error;
}

// Texts are handed out where they lie, so every entry's length and closing NUL are checked
// before a text is; a refused entry interns nothing.
TEST_F(CatalogueAssetTest, MalformedStringTableEntriesAreRefusedBeforeUse) {
    // Copied by value before the forging. The cases overwrite bytes without moving them, so these
    // offsets stay right for each forged copy.
    const auto sections = *CatalogueAssetSections(bytes);
    const size_t table = sections[kSecStrText].offset, tableSize = sections[kSecStrText].size;
    uint32_t idIndex, idOffset, idLen;  // the text of record 0's id
    std::memcpy(&idIndex, &bytes[sections[kSecRecords].offset + offsetof(SongData, id)], 4);
    idIndex &= Str::kSegmentIndexMask;  // a text reference: the string table's slot and the index
    // The offsets section has one 4-byte entry per text, and it points at the characters. The
    // text's length therefore lies in the 4 bytes before that point, which the next line reads.
    std::memcpy(&idOffset, &bytes[sections[kSecStrOffsets].offset + 4 * idIndex], 4);
    std::memcpy(&idLen, &bytes[table + idOffset - 4], 4);
    struct Case {
        const char* name;
        std::function<void(std::string&)> forge;
    };
    // Each case breaks one property of record 0's id text and leaves the rest of the entry alone.
    // Record 0 is used so that no earlier record can survive and blur the result.
    std::vector<Case> cases = {
        {"MissingNul", [&](std::string& b) { b[table + idOffset + idLen] = 'x'; }},
        {"LengthPastTheTable", [&](std::string& b) { PutU32(b, table + idOffset - 4, uint32_t(tableSize)); }},
        {"LengthZero", [&](std::string& b) { PutU32(b, table + idOffset - 4, 0); }},
        {"OffsetPastTheTable", [&](std::string& b) { PutU32(b, sections[kSecStrOffsets].offset + 4 * idIndex, uint32_t(tableSize + 8)); }},
    };
    for (const Case& c : cases) {
        std::string forged = bytes;
        c.forge(forged);
        ResealCatalogueAsset(forged);
        for (bool open : {false, true}) {
            std::string error;
            fs::path p = dir.path() / "variant.asset";
            WriteBytes(p, forged);
            // Counted just before reading, so the comparison at the end covers this one attempt.
            const size_t poolBefore = Str::PoolCount();
            auto read = open ? OpenCatalogueAsset(p.string(), &error) : ReadCatalogueAsset(p.string(), &error);
            ASSERT_TRUE(read.has_value()) << c.name;
            if (open) {  // found when the catalogue first reads record 0
                // A run of its own gives each forged file a new log, so a message from an earlier
                // case cannot satisfy the check.
                test::TestRun run;
                SongDataManager& m = *SongDataManager::Instance();
                m.LoadDataFromAsset(&*read);
                // The lookup has to come before the size check: an opened file finds the fault
                // when a query reads the record, and the catalogue empties then.
                EXPECT_EQ(m.GetSongDataFromAsset("0"), nullptr) << c.name;
                EXPECT_TRUE(m.aAssetDataDic.empty()) << c.name;
                bool logged = false;
                for (const LogRecord& r : run.s().log.Records())
                    logged = logged || (r.level == LogLevel::Error && r.text.find("damaged string table") != std::string::npos);
                EXPECT_TRUE(logged) << c.name;
            } else {
                EXPECT_TRUE(read->songDatas.empty()) << c.name;
                EXPECT_NE(error.find("damaged string table"), std::string::npos) << c.name << ": " << error;
            }
            EXPECT_EQ(Str::PoolCount(), poolBefore) << c.name << ": nothing of a refused table is interned";
        }
    }
}

// Everything the queries hand out from an opened file, as one text, with a count change.
std::string Battery(SongDataManager& m) {
    std::string out;
    std::vector<SongRef> page;
    std::vector<SortData> entries;
    // The bar closes each list, even an empty one, so a song that moves from one list to the next
    // changes the text.
    auto songs = [&](const std::vector<SongRef>& list) {
        for (const SongRef& s : list) out.append(s->id.view()).append(",").append(s->title.view()).append(";");
        out += "|";
    };
    auto sorts = [&](const std::vector<SortData>& list) {
        for (const SortData& d : list) out.append(std::to_string(d.index)).append(d.targetValue.view()).append(";");
        out += "|";
    };
    // Each query is made both for its full list and as a page of a view, so the two forms are
    // compared between catalogues.
    for (const char* t : {"", "a", "ab", "A1", "ㄅ", "ㄇㄞ"}) {
        songs(m.GetSongDataWithSearch(t));
        sorts(m.GetSortDataWithSearch(t));
        m.ViewSongDataWithSearch(t).Page(0, 7, page);
        songs(page);
        m.ViewSortDataWithSearch(t).Page(2, 7, entries);
        sorts(entries);
    }
    for (const char* t : {"愛", "ab", "歌手1", "你我"}) {
        songs(m.GetSongDataWithFullSearch(t));
        m.ViewSongDataWithFullSearch(t).Page(3, 7, page);
        songs(page);
    }
    // Song 7's count changes halfway through, so the answers above come from before the change on
    // a first run and from after it on a second. Callers that compare catalogues therefore run
    // Battery once, ignore the result and compare the next one.
    m.SetSongRequestData({0, 7, 1234});
    songs(m.GetAllSong());
    songs(m.GetSongDataOrderByAddDate());
    songs(m.GetSongDataOrderByAddDateAndCount());
    songs(m.GetSongDataOrderByRequestCount());
    m.ViewSongDataOrderByRequestCount().Page(0, 7, page);
    songs(page);
    m.ViewAllSong().Page(10, 7, page);
    songs(page);
    for (int type = 1; type <= 4; ++type) sorts(m.GetSortDatas(SortType(type)));
    sorts(m.GetSingerData());
    for (const char* sex : {"男歌星", "團體"}) sorts(m.GetSingerData(sex));
    struct Category {
        SortType type;
        const char* value;
    };
    for (Category c : {Category{SortType::Language, "國語"}, Category{SortType::Singer, "歌手1"},
                       Category{SortType::Tallent, "A"}, Category{SortType::Area, "台灣"}, Category{SortType::Mood, "快樂"}}) {
        songs(m.GetSorgDataBySort(c.type, c.value));
        m.ViewSorgDataBySort(c.type, c.value).Page(1, 7, page);
        songs(page);
    }
    // An id that is not found leaves a dash. If 0, 5 and 299 are found and 300 is not, a catalogue
    // of 300 songs ends the text with "05299-300".
    for (const char* id : {"0", "5", "299", "300"}) out += m.GetSongDataFromAsset(id) ? id : "-";
    out += std::to_string(m.aAssetDataDic.size());
    return out;
}

// The records of the first file that names a free slot are used where they lie in the file
// (mapped privately): a count change reaches the catalogue and never the file, and a file
// whose slot is taken has its records built, answering the same.
TEST_F(CatalogueAssetTest, RecordsInPlaceAndBuiltAnswerAlike) {
    test::TestRun run;
    SongDataManager clean;
    clean.LoadDataFromAsset(&original);
    // Applies the count change, so that expected on the next line is taken from a settled
    // catalogue.
    Battery(clean);
    const std::string expected = Battery(clean);
    std::string error;
    // Both files hold the same songs and name the same slot, 300. Whichever is opened first takes
    // it and the other must have its records built.
    const std::string inPlaceBytes = *CatalogueAssetBytes(original, &error, 300);
    const std::string takenBytes = *CatalogueAssetBytes(original, &error, 300);
    const fs::path a = dir.path() / "a.asset", b = dir.path() / "b.asset";
    WriteBytes(a, inPlaceBytes);
    WriteBytes(b, takenBytes);
    // Opening the first file again after the second shows that the slot stays with it and that its
    // records are still used in place.
    for (const fs::path& p : {a, b, a}) {
        const bool first = p == a;
        SCOPED_TRACE(p.filename().string());
        auto opened = OpenCatalogueAsset(p.string(), &error);
        ASSERT_TRUE(opened && opened->image) << error;
        EXPECT_EQ(opened->image->RecordsInPlace(), first) << "the slot belongs to the first file";
        SongDataManager m;
        m.LoadDataFromAsset(&*opened);
        ASSERT_EQ(m.aAssetDataDic.size(), original.songDatas.size());
        // Battery set this count to 1234 in the earlier round of the same file, which must not
        // show here.
        EXPECT_EQ(m.GetSongDataFromAsset("7")->request_count, original.songDatas[7]->request_count)
            << "a new opening starts from the counts in the file";
        for (size_t i = 0; i < original.songDatas.size(); ++i) {
            SongData want = *original.songDatas[i];
            // The catalogue fills in the parsed date, which the original records need not carry,
            // so it is worked out here before comparing. The result is used unchecked, so each
            // add_date in the test data has to parse.
            want.add_DateTime = *ParseZhTwDate(want.add_date.view());
            ASSERT_TRUE(*m.aAssetDataDic[i] == want) << i;
        }
        Battery(m);  // changes song 7's count
        EXPECT_EQ(Battery(m), expected);
        EXPECT_EQ(m.GetSongDataFromAsset("7")->request_count, 1234);
        // Compared after the count change, since writing through to the file would show up just
        // then.
        EXPECT_EQ(ReadBytes(p), first ? inPlaceBytes : takenBytes) << "the file is never written";
    }
}

// Damage the whole read would report is met here by the queries of an opened file: whatever
// part they read first, they hand out nothing unchecked, and the catalogue goes on with the
// records that pass, answering exactly as a catalogue of those records does.
TEST_F(CatalogueAssetTest, DamageFoundByAQueryFallsBackToTheRecordsThatPass) {
    test::TestRun run;
    size_t fellBack = 0, inPlace = 0;
    uint32_t slot = 2;
    // The sweep begins after the first 600 bytes and takes one offset in 509, each with a newly
    // made file.
    for (size_t at = 600; at < bytes.size(); at += 509) {
        // Each file names a slot of its own, so that its records are handed out in place (one
        // file per slot in a run) and those are checked too.
        std::string error;
        // Slots are handed out from 2 upwards; once they run out, the remaining files name slot 1.
        std::string damaged = *CatalogueAssetBytes(original, &error, slot < Str::kMaxSegments ? slot++ : 1);
        // The loop's offsets come from bytes, so a file naming another slot must have the same
        // size.
        ASSERT_EQ(damaged.size(), bytes.size());
        damaged[at] = char(damaged[at] ^ 0x08);
        fs::path p = dir.path() / "variant.asset";
        WriteBytes(p, damaged);
        auto opened = OpenCatalogueAsset(p.string(), &error);
        const std::string context = "flip at " + std::to_string(at);
        ASSERT_TRUE(opened.has_value()) << context;
        inPlace += opened->image && opened->image->RecordsInPlace();
        SongDataManager m;
        m.LoadDataFromAsset(&*opened);
        // Records can be dropped in the middle of this run, which would mix answers from before
        // and after. The second run works on what is left and is the one compared.
        Battery(m);  // may meet the damage
        const std::string answers = Battery(m);
        const size_t kept = m.aAssetDataDic.size();
        ASSERT_LE(kept, original.songDatas.size()) << context;
        for (size_t i = 0; i < kept; ++i) {
            SongData expected = *original.songDatas[i];
            // The date is copied from the record under test, so this comparison does not check it.
            expected.add_DateTime = m.aAssetDataDic[i]->add_DateTime;
            if (expected.id == "7") expected.request_count = 1234;  // the battery's count change
            ASSERT_TRUE(*m.aAssetDataDic[i] == expected) << context << ": record " << i;
        }
        SongDataManager clean;
        BookHolderSong prefix;
        for (size_t i = 0; i < kept; ++i) {
            // Copies the records, so that nothing done through clean can reach original, which
            // later rounds compare against.
            auto copy = std::make_shared<SongData>(*original.songDatas[i]);
            prefix.songDatas.push_back(copy);
        }
        clean.LoadDataFromAsset(&prefix);
        Battery(clean);
        EXPECT_EQ(answers, Battery(clean)) << context;
        fellBack += kept < original.songDatas.size();
    }
    // These counters guard the test itself: without a lost record or a file used in place, the
    // loop would pass while proving little.
    EXPECT_GT(fellBack, 0u) << "some flips must have cost records";
    EXPECT_GT(inPlace, 0u);
    bool logged = false;
    for (const LogRecord& r : run.s().log.Records())
        logged = logged || (r.level == LogLevel::Error && r.text.find("goes on with the records that pass") != std::string::npos);
    EXPECT_TRUE(logged);
}

// Writer faults in the index (checksums right, entries pointing past what they index): the
// queries that read them fall back to the records, which all pass, and answer as a catalogue
// built from them.
TEST_F(CatalogueAssetTest, IndexEntriesOutOfRangeFallBackToTheRecords) {
    test::TestRun run;
    const auto sections = *CatalogueAssetSections(bytes);
    SongDataManager clean;
    clean.LoadDataFromAsset(&original);
    Battery(clean);
    const std::string expected = Battery(clean);
    for (uint32_t section : {kSecDateOrder, kSecGroupSongs + 1, kSecTopByCount, kSecTopByDateAndCount, kSecKeyStart,
                             kSecSingerOfSong, kSecGroupValues, kSecSexSingers, kSecTagOrder, kSecDictSlots, kSecKeys}) {
        // The forged value takes 4 bytes, so a shorter section would let the write spill into what
        // follows it.
        ASSERT_GE(sections[section].size, 4u) << section;
        std::string forged = bytes;
        // Far beyond any count in this catalogue, and still positive if read as a signed number.
        PutU32(forged, sections[section].offset, 0x7ffffff0u);
        ResealCatalogueAsset(forged);
        fs::path p = dir.path() / "variant.asset";
        WriteBytes(p, forged);
        std::string error;
        auto opened = OpenCatalogueAsset(p.string(), &error);
        // Opening must succeed with an image: the bad entry is met by a query in Battery, not
        // here.
        ASSERT_TRUE(opened && opened->image) << section << ": " << error;
        SongDataManager m;
        m.LoadDataFromAsset(&*opened);
        Battery(m);
        // The records themselves are sound, so falling back to them costs no song and the answers
        // must match in full.
        EXPECT_EQ(Battery(m), expected) << "section " << section;
    }
}

TEST_F(CatalogueAssetTest, TrailingBytesKeepEveryRecordButReportIt) {
    std::string error;
    // Nothing the file describes is lost, yet the four extra bytes mean it is not what the writer
    // produced.
    auto read = ReadVariant(bytes + "junk", error);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->songDatas.size(), original.songDatas.size());
    EXPECT_FALSE(error.empty());
}

TEST_F(CatalogueAssetTest, OlderVersionIsRebuiltAndWrittenBack) {
    for (auto [version, write] : {std::pair{2, &WriteCatalogueAssetVersion2}, std::pair{3, &WriteCatalogueAssetVersion3}})
    for (bool writable : {true, false}) {
        SCOPED_TRACE("version " + std::to_string(version) + (writable ? "" : ", read-only"));
        fs::path p = dir.path() / "old.asset";
        ASSERT_TRUE(write(p.string(), original, nullptr));
        // The version is the byte at offset 6; checking it here proves that the writer made an old
        // file and that a rebuild really happens below.
        ASSERT_EQ(ReadBytes(p)[6], version);
        // Fails the write stage as a full disk would and lets the other stages pass.
        if (!writable) AtomicFile::SetFaultForTest([](AtomicFile::Stage s) { return s == AtomicFile::Stage::Write ? ENOSPC : 0; });
        std::string error;
        auto opened = OpenCatalogueAsset(p.string(), &error);
        // Cleared before the assertions, since a fatal one would leave the test with the fault
        // still set for those that follow.
        AtomicFile::SetFaultForTest(nullptr);
        ASSERT_TRUE(opened.has_value()) << error;
        // A failed write-back is not an error for the caller: the catalogue is usable either way.
        EXPECT_EQ(error, "");
        ASSERT_NE(opened->image, nullptr) << "the catalogue reads the rebuilt asset as it lies";
        EXPECT_EQ(ReadBytes(p)[6], writable ? 4 : version) << (writable ? "written back" : "the write failed: the old file stays");
        test::TestRun run;
        SongDataManager& m = *SongDataManager::Instance();
        m.LoadDataFromAsset(&*opened);
        ASSERT_EQ(m.aAssetDataDic.size(), original.songDatas.size());
        for (size_t i = 0; i < original.songDatas.size(); ++i) {
            SongData expected = *original.songDatas[i];
            // Taken from the record under test, so the comparison ignores it; the last assertion
            // requires only that it was filled in.
            expected.add_DateTime = m.aAssetDataDic[i]->add_DateTime;
            ASSERT_TRUE(*m.aAssetDataDic[i] == expected) << i;
            ASSERT_FALSE(m.aAssetDataDic[i]->add_DateTime.IsZero()) << i;
        }
    }
}

struct RefusedFile {
    const char* name;
    std::string bytes;
    const char* errorMentions;
};

TEST_F(CatalogueAssetTest, FilesThatAreNotAnAssetAreRefused) {
    // The bytes are not resealed after the change, yet the message expected names the version and
    // not a checksum.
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
        {"NewerVersion", withVersion(5), "unsupported version 5"},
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
    // The parent folder does not exist, so the writer cannot create its file there and must not
    // create the folder's contents on its own.
    fs::path target = dir.path() / "no-such-folder" / "out.asset";
    EXPECT_FALSE(WriteCatalogueAsset(target.string(), original, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(target));

    BookHolderSong withHole = original;
    // The copied list has its own references, so clearing one leaves the record in original. A
    // null entry must make the write fail without leaving a partial file.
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
    // The count covers the whole folder, so a temporary left by the failed write would make it 2.
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(ReadBytes(path), bytes);
}

TEST_F(CatalogueAssetTest, RewriteReplacesTheFileWhole) {
    // One song replaces 300, so the new file is much shorter; remains of the old one would appear
    // as extra records or a read error.
    BookHolderSong small = test::MakeAsset({test::MakeSong({{"id", "only"}})});
    ASSERT_TRUE(WriteCatalogueAsset(path.string(), small, nullptr));
    auto read = ReadCatalogueAsset(path.string(), nullptr);
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->songDatas.size(), 1u);
    EXPECT_EQ(read->songDatas[0]->id.view(), "only");
}

}  // namespace
}  // namespace ktv
