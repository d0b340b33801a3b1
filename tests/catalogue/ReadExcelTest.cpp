/*
 * Checks the workbook importer in process: which rows become songs, which are skipped and what the
 * log says about them. One group reads a fixture saved by LibreOffice and compares whole records;
 * another writes a small workbook per case with XlsxWriter, changing one good row, and imports it
 * again. The remaining tests cover the default path, files that are not workbooks, sheets without
 * data and a generated catalogue sent through a workbook. A TestRun has to exist before an import,
 * because the tests read the log and paths from it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "catalogue/CatalogueGenerator.h"
#include "catalogue/ReadExcel.h"
#include "catalogue/XlsxWriter.h"
#include "catalogue/ZhTwDate.h"
#include "support/TestServices.h"

using namespace ktv;
using ktv::test::TempDir;
using ktv::test::TestRun;
using Cell = XlsxWriter::Cell;
using Fields = std::map<std::string, std::string>;

namespace {

const std::string kFixture = std::string(KTV_FIXTURES_DIR) + "/catalogue_libreoffice.xlsx";

// Every field that differs from a default record, as text: a record compares whole, so a
// value landing in the wrong field shows up as one missing and one unexpected entry.
Fields NonDefault(const SongData& s) {
    Fields out;
    // Walks the field table, where the type tells which of the member pointers applies to an
    // entry. Zero, false and empty text are left out, so an expected map must omit them too: a
    // request_count of 0 has no entry, while a text field holding "0" has one.
    for (const SongField& f : SongFields()) {
        switch (f.type) {
            case SongFieldType::String:
                if (!(s.*f.str).empty()) out[f.name] = (s.*f.str).str();
                break;
            case SongFieldType::Int:
                if (s.*f.i32 != 0) out[f.name] = std::to_string(s.*f.i32);
                break;
            case SongFieldType::Bool:
                if (s.*f.b) out[f.name] = "true";
                break;
            case SongFieldType::DateTime:
                if (!(s.*f.dt).IsZero()) out[f.name] = (s.*f.dt).ToIso();
                break;
        }
    }
    return out;
}

std::vector<std::string> LogTexts(const Logger& log) {
    std::vector<std::string> out;
    for (const LogRecord& r : log.Records()) out.push_back(r.text);
    return out;
}

// ---- the workbook LibreOffice wrote ------------------------------------------------------

class LibreOfficeWorkbook : public ::testing::Test {
protected:
    // Must stay declared before result: members are initialized in declaration order, and the
    // import in the next initializer writes to the log that the tests read from run.
    TestRun run;
    ReadExcel::Result result = ReadExcel::SelectSongData(kFixture);
};

TEST_F(LibreOfficeWorkbook, ImportsTheGoodRowsInRowOrder) {
    ASSERT_TRUE(result.ok) << result.error;
    // The header counts as a row but not as skipped: 1 header + 4 songs + 4 skipped rows = 9.
    EXPECT_EQ(result.rows, 9u);
    EXPECT_EQ(result.skipped, 4u);
    ASSERT_EQ(result.songDatas.size(), 4u);

    // Text values that the expected records below have in common. They are filled in with
    // try_emplace, which keeps a value already given, so the second song's ok stays "TRUE" and
    // does not turn into "Y".
    const Fields carried = {{"antiphonal", "N"}, {"is_new", "N"}, {"vocal", "1"}, {"sort", "0"}, {"rlsound", "1"},
                            {"ch", "0"},         {"light", "0"},  {"newer", "0"}, {"ok", "Y"},   {"tv", "0"},
                            {"version", "1"}};
    auto with = [&](Fields f) {
        for (const auto& [k, v] : carried) f.try_emplace(k, v);
        return f;
    };
    // Numbers (ids, counts, lengths) were typed as numbers by LibreOffice and read back as
    // their shortest text; dates were typed as date cells and read back as zh-TW dates.
    EXPECT_EQ(NonDefault(*result.songDatas[0]),
              with({{"id", "100001"}, {"video_file", "100001.mp4"}, {"title", "雨夜的告白"}, {"singer", "林曉晴"},
                    {"language", "國語"}, {"area", "台灣"}, {"genre", "流行"}, {"mood", "無"},
                    {"singer_zhuyin_first_char", "ㄌㄒㄑ"}, {"singer_pinyin_first_char", "lxq"},
                    {"title_zhuyin_first_char", "ㄩㄧㄉㄍㄅ"}, {"title_pinyin_first_char", "yydgb"}, {"sex", "女歌星"},
                    {"vendor", "A"}, {"request_count", "152"}, {"add_date", "2025/2/25"}, {"description", "3"},
                    {"video_length", "245"}}));
    // An empty request count is 0; a boolean cell reads "TRUE"; edge spaces and markup survive.
    EXPECT_EQ(NonDefault(*result.songDatas[1]),
              with({{"id", "100002"}, {"video_file", "100002.mp4"}, {"title", "港口的阿郎"}, {"singer", "陳志明"},
                    {"language", "台語"}, {"area", "台灣"}, {"genre", "經典"}, {"mood", "懷舊"},
                    {"singer_zhuyin_first_char", "ㄔㄓㄇ"}, {"singer_pinyin_first_char", "czm"},
                    {"title_zhuyin_first_char", "ㄍㄎㄉㄚㄌ"}, {"title_pinyin_first_char", "gkdal"}, {"sex", "男歌星"},
                    {"featuring", " Tom & Jerry <3 "}, {"add_date", "2024/12/31 14:30:00"},
                    {"activity_tag1", "超級星光大道"}, {"description", "1"}, {"ok", "TRUE"}, {"video_length", "301"},
                    {"isYoutube", "true"}}));
    // "2023/7/1" was not taken for a date by LibreOffice's en-US import: it stays text.
    EXPECT_EQ(NonDefault(*result.songDatas[2]),
              with({{"id", "100005"}, {"video_file", "100005.mp4"}, {"title", "Summer Rain"}, {"singer", "Emma Carter"},
                    {"language", "英語"}, {"area", "美國"}, {"genre", "流行"}, {"mood", "浪漫"},
                    {"singer_zhuyin_first_char", "EC"}, {"singer_pinyin_first_char", "ec"},
                    {"title_zhuyin_first_char", "SR"}, {"title_pinyin_first_char", "sr"}, {"sex", "歐美歌星"},
                    {"vendor", "12345678901234"}, {"request_count", "98765"}, {"add_date", "2023/7/1"},
                    {"description", "2"}, {"video_length", "3.5"}, {"isYoutube", "true"}}));
    // The initials, genre and request_count are missing from this map because they hold their
    // defaults; an empty cell in those columns does not cause a skip.
    EXPECT_EQ(NonDefault(*result.songDatas[3]),
              with({{"id", "100008"}, {"video_file", "100008.mp4"}, {"title", "最後一首"}, {"singer", "海岸男孩"},
                    {"language", "粵語"}, {"area", "香港"}, {"mood", "快樂"}, {"sex", "團體"}, {"add_date", "2010/10/10"},
                    {"description", "6"}, {"video_length", "0.1"}, {"activity_tag2", "中國好聲音"}}));
}

TEST_F(LibreOfficeWorkbook, LogsTheRowCountAndEachSkippedRow) {
    std::vector<LogRecord> records = run.s().log.Records();
    // Fatal, because the fixed indexes below need six records: the row count, four skips and the
    // closing summary.
    ASSERT_EQ(records.size(), 6u) << ::testing::PrintToString(LogTexts(run.s().log));
    EXPECT_EQ(records[0].text, "ReadExcel rows: 9");
    // Sheet rows count from 1 with the header as row 1, while columns count from 0. Song 100001 is
    // thus in sheet row 2 and 100003 in row 4, and the id is column 0.
    EXPECT_EQ(records[1].text,
              "ReadExcel skipped sheet row 4, id \"100003\": request_count (column 18) is not an integer: \"abc\"");
    EXPECT_EQ(records[2].text, "ReadExcel skipped sheet row 5, id \"\": missing column id (column 0)");  // the blank line
    EXPECT_EQ(records[3].text, "ReadExcel skipped sheet row 7, id \"100006\": missing column singer (column 4)");
    EXPECT_EQ(records[4].text, "ReadExcel skipped sheet row 8, id \"100007\": missing column isYoutube (column 43)");
    EXPECT_EQ(records[5].text, "ReadExcel imported 4 songs, skipped 4 rows");
    for (size_t i = 1; i <= 4; ++i) EXPECT_EQ(records[i].level, LogLevel::Warning);
}

// The import keeps dates as text, so a date the parser rejects would otherwise go unnoticed until
// the catalogue is loaded.
TEST_F(LibreOfficeWorkbook, EveryImportedDateParsesAsTheLoadWillParseIt) {
    ASSERT_TRUE(result.ok) << result.error;
    for (const SongRef& s : result.songDatas) EXPECT_TRUE(ParseZhTwDate(s->add_date.view())) << s->add_date.view();
}

TEST(ReadExcel, DefaultWorkbookIsInTheStreamingAssets) {
    TestRun run;
    EXPECT_EQ(ReadExcel::WorkbookPath(), run.s().paths.streamingAssetsPath + "/20250225NY.xlsx");
    // With no workbook there yet, the call without a path returns an empty list, and the reason
    // goes to the log exactly once.
    EXPECT_TRUE(ReadExcel::SelectSongData().empty());
    EXPECT_EQ(run.s().log.Count("ReadExcel cannot read " + ReadExcel::WorkbookPath() +
                                ": cannot open the file: No such file"),
              1u)
        << ::testing::PrintToString(LogTexts(run.s().log));

    // The same call must now succeed, so the earlier failure may not be remembered.
    std::filesystem::create_directories(run.s().paths.streamingAssetsPath);
    std::filesystem::copy_file(kFixture, ReadExcel::WorkbookPath());
    std::vector<SongRef> songs = ReadExcel::SelectSongData();
    ASSERT_EQ(songs.size(), 4u);
    EXPECT_EQ(songs[0]->id, "100001");
    EXPECT_EQ(songs[3]->id, "100008");
}

TEST(ReadExcel, NotAWorkbookGivesNoSongsAndAnError) {
    TestRun run;
    TempDir dir;
    std::string path = dir.str() + "/songs.xlsx";
    // The archive itself is valid but has a mimetype entry and no workbook part, so the error
    // comes from the contents.
    XlsxWriter::WriteParts(path, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}}, nullptr);
    ReadExcel::Result r = ReadExcel::SelectSongData(path);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.songDatas.empty());
    EXPECT_NE(r.error.find("not a workbook"), std::string::npos) << r.error;
    EXPECT_TRUE(run.s().log.Contains("ReadExcel cannot read " + path + ": " + r.error));
    // An unreadable file must not look like an empty sheet, which does log a count of 0 and
    // succeeds.
    EXPECT_FALSE(run.s().log.Contains("ReadExcel rows: 0"));
}

// ---- one generated row per case -----------------------------------------------------------

std::vector<Cell> GoodRow() {
    // Fills the columns with their own number as text, such as "v4" in column 4, so a value in the
    // wrong field can be recognized. The replacements below are needed where such text does not
    // fit: 18 and 43 must parse as integers and 21 holds a date. Columns 3, 9 and 23 get numbers,
    // though the import ignores them.
    std::vector<Cell> row(ReadExcel::kColumnCount);
    for (size_t c = 0; c < row.size(); ++c) row[c] = Cell::Text("v" + std::to_string(c));
    row[0] = Cell::Text("S1");
    row[3] = Cell::Number(0);
    row[9] = Cell::Number(0);
    row[18] = Cell::Text("5");
    row[21] = Cell::Text("2025/2/25");
    row[23] = Cell::Number(0);
    row[43] = Cell::Text("0");
    return row;
}

struct RowCase {
    const char* name;
    std::function<void(std::vector<Cell>&)> edit;
    const char* error;  // empty: imported
    // Called just for imported rows, so cases that expect an error leave it null; calling an empty
    // std::function would throw.
    std::function<void(const SongData&)> check;
};

// Builds the cases as edits to one good row. Column 18 may be empty or absent and then counts as
// 0, but spaces alone are an error, and 2147483648 is one more than a 32-bit int holds. Column 43
// is stricter: an absent cell is a missing column, empty text is not an integer, and a nonzero
// number, even -1, means true.
std::vector<RowCase> RowCases() {
    // Captures the column and the cell by value because the returned closure outlives this call.
    auto set = [](size_t col, Cell c) { return [col, c](std::vector<Cell>& row) { row[col] = c; }; };
    auto requestCount = [](int32_t v) { return [v](const SongData& s) { EXPECT_EQ(s.request_count, v); }; };
    auto youtube = [](bool v) { return [v](const SongData& s) { EXPECT_EQ(s.isYoutube, v); }; };
    return {
        {"Col18Text", set(18, Cell::Text("42")), "", requestCount(42)},
        {"Col18Number", set(18, Cell::Number(77)), "", requestCount(77)},
        {"Col18Empty", set(18, Cell{}), "", requestCount(0)},
        {"Col18EmptyText", set(18, Cell::Inline("")), "", requestCount(0)},
        {"Col18SpacesAndSign", set(18, Cell::Text(" -7 ")), "", requestCount(-7)},
        {"Col18Abc", set(18, Cell::Text("abc")), "request_count (column 18) is not an integer: \"abc\"", nullptr},
        {"Col18Fraction", set(18, Cell::Number(12.5)), "request_count (column 18) is not an integer: \"12.5\"", nullptr},
        {"Col18Overflow", set(18, Cell::Text("2147483648")), "request_count (column 18) is not an integer", nullptr},
        {"Col18OnlySpaces", set(18, Cell::Text("  ")), "request_count (column 18) is not an integer: \"  \"", nullptr},
        {"Col43Zero", set(43, Cell::Text("0")), "", youtube(false)},
        {"Col43One", set(43, Cell::Text("1")), "", youtube(true)},
        {"Col43Two", set(43, Cell::Text("2")), "", youtube(true)},
        {"Col43Negative", set(43, Cell::Number(-1)), "", youtube(true)},
        {"Col43Word", set(43, Cell::Text("yes")), "isYoutube (column 43) is not an integer: \"yes\"", nullptr},
        {"Col43Boolean", set(43, Cell::Bool(true)), "isYoutube (column 43) is not an integer: \"TRUE\"", nullptr},
        {"Col43EmptyText", set(43, Cell::Inline("")), "isYoutube (column 43) is not an integer: \"\"", nullptr},
        {"Col43Absent", set(43, Cell{}), "missing column isYoutube (column 43)", nullptr},
        {"ShortRow", [](std::vector<Cell>& row) { row.resize(20); }, "missing column vocal (column 20)", nullptr},
        {"BadCountBeforeShortEnd",
         [](std::vector<Cell>& row) {
             // Leaves columns 0 to 29, so column 18 is still there and column 30 is the first one
             // missing. Expecting the error for 18 fixes the order of the checks: the leftmost
             // problem is the one reported.
             row.resize(30);
             row[18] = Cell::Text("x");
         },
         "request_count (column 18) is not an integer: \"x\"", nullptr},
        {"HugeCellIsCutInTheLogLine",  // a hostile workbook must not put megabytes into each log line
         [](std::vector<Cell>& row) { row[18] = Cell::Text(std::string(100000, '9') + "x"); },
         "request_count (column 18) is not an integer: \"9999999999999999999999999999999999999999999999999999999999999999…\" "
         "(100001 bytes)",
         nullptr},
        {"UnreadColumnsIgnored",
         [](std::vector<Cell>& row) {
             row[3] = Cell::Text("abc");
             row[9] = Cell::Number(12);
             row[23] = Cell::Text("loud");
         },
         "",
         [](const SongData& s) {
             // The fields keep their default 0 whatever the cell holds, even a valid number such
             // as the 12 in column 9.
             EXPECT_EQ(s.title_word_count, 0);
             EXPECT_EQ(s.last_name_strokes, 0);
             EXPECT_EQ(s.volume, 0);
         }},
        {"ColumnsLandInTheirFields", [](std::vector<Cell>&) {}, "",
         [](const SongData& s) {
             // Column c holds "v<c>": check the map at every text column, across the gap at 22.
             EXPECT_EQ(s.video_file, "v1");
             EXPECT_EQ(s.singer, "v4");
             EXPECT_EQ(s.mood, "v8");
             EXPECT_EQ(s.singer_zhuyin_first_char, "v10");
             EXPECT_EQ(s.vendor, "v17");
             EXPECT_EQ(s.is_new, "v19");
             EXPECT_EQ(s.vocal, "v20");
             EXPECT_EQ(s.add_date, "2025/2/25");
             EXPECT_EQ(s.activity_tag1, "v22");
             EXPECT_EQ(s.description, "v24");
             EXPECT_EQ(s.add_no, "v30");
             EXPECT_EQ(s.video_length, "v38");
             EXPECT_EQ(s.version, "v42");
             // The import leaves these at their defaults; add_DateTime is filled in when the
             // catalogue is loaded.
             EXPECT_TRUE(s.activity_tagEX.empty());
             EXPECT_TRUE(s.add_DateTime.IsZero());
             EXPECT_FALSE(s.liveNow);
         }},
    };
}

// Makes gtest print the case name; the std::function members have no readable form.
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class ReadExcelRows : public ::testing::TestWithParam<RowCase> {};

// Puts the case in sheet row 2, between the header and a good row S2. A bad row must cost no more
// than itself: the import as a whole still reports ok and S2 still arrives.
TEST_P(ReadExcelRows, ImportsOrSkipsTheRow) {
    const RowCase& c = GetParam();
    TestRun run;
    std::vector<Cell> row = GoodRow();
    c.edit(row);
    XlsxWriter w;
    w.AddTextRow(ReadExcel::HeaderRow());
    w.AddRow(row);
    std::vector<Cell> after = GoodRow();
    after[0] = Cell::Text("S2");
    w.AddRow(after);  // a good row after the case: the import goes on
    std::string path = run.dir.str() + "/case.xlsx", error;
    ASSERT_TRUE(w.Save(path, &error)) << error;

    ReadExcel::Result r = ReadExcel::SelectSongData(path);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.rows, 3u);
    // Tests the first character, which is the terminator for an empty string, so "" leads to the
    // imported branch.
    if (*c.error) {
        EXPECT_EQ(r.skipped, 1u);
        ASSERT_EQ(r.songDatas.size(), 1u);
        EXPECT_EQ(r.songDatas[0]->id, "S2");
        std::string expected = "ReadExcel skipped sheet row 2, id \"S1\": " + std::string(c.error);
        bool found = false;
        // rfind with position 0 matches at the start of the line only, so a case may give just the
        // beginning of the message, as the overflow case does by leaving out the value.
        for (const std::string& line : LogTexts(run.s().log)) found |= line.rfind(expected, 0) == 0;
        EXPECT_TRUE(found) << expected << "\n" << ::testing::PrintToString(LogTexts(run.s().log));
    } else {
        EXPECT_EQ(r.skipped, 0u) << ::testing::PrintToString(LogTexts(run.s().log));
        ASSERT_EQ(r.songDatas.size(), 2u);
        EXPECT_EQ(r.songDatas[0]->id, "S1");
        c.check(*r.songDatas[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ReadExcelRows, ::testing::ValuesIn(RowCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Neither sheet is an error. The header alone counts as 1 row and the blank sheet as 0, both with
// no songs and nothing skipped, so the log line for 0 rows appears once, from the blank sheet.
TEST(ReadExcel, HeaderOnlyAndEmptySheets) {
    TestRun run;
    XlsxWriter header;
    header.AddTextRow(ReadExcel::HeaderRow());
    XlsxWriter empty;
    std::string a = run.dir.str() + "/header.xlsx", b = run.dir.str() + "/empty.xlsx", error;
    ASSERT_TRUE(header.Save(a, &error)) << error;
    ASSERT_TRUE(empty.Save(b, &error)) << error;
    ReadExcel::Result ra = ReadExcel::SelectSongData(a);
    ReadExcel::Result rb = ReadExcel::SelectSongData(b);
    EXPECT_TRUE(ra.ok && rb.ok);
    EXPECT_EQ(ra.rows, 1u);
    EXPECT_EQ(rb.rows, 0u);
    EXPECT_TRUE(ra.songDatas.empty() && rb.songDatas.empty());
    EXPECT_EQ(ra.skipped + rb.skipped, 0u);
    EXPECT_EQ(run.s().log.Count("ReadExcel rows: 0"), 1u);
}

// Writes 600 generated songs and expects 601 rows back, the extra one being the header, with the
// songs in their original order.
TEST(ReadExcel, GeneratedCatalogueRoundTripsThroughAWorkbook) {
    TestRun run;
    BookHolderSong generated = GenerateCatalogue(600, 11);
    std::string path = run.dir.str() + "/generated.xlsx", error;
    ASSERT_TRUE(ReadExcel::WriteWorkbook(path, generated.songDatas, &error)) << error;
    ReadExcel::Result r = ReadExcel::SelectSongData(path);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.rows, 601u);
    EXPECT_EQ(r.skipped, 0u);
    ASSERT_EQ(r.songDatas.size(), generated.songDatas.size());
    // Compares the field maps instead of the records, so a failure prints the names and values of
    // the fields that differ.
    for (size_t i = 0; i < r.songDatas.size(); ++i)
        ASSERT_EQ(NonDefault(*r.songDatas[i]), NonDefault(*generated.songDatas[i])) << "row " << i + 1;
}

}  // namespace
