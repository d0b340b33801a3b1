/*
 * Builds small workbooks in a temporary folder, opens them with XlsxReader and compares the text
 * of the cells, or the error, with what is expected. Workbooks come by two routes: XlsxWriter rows
 * for values our writer can produce, and hand-written XML parts, joined by the Package helpers and
 * zipped by WriteParts, for layouts and damage it cannot. Three tables drive parameterised suites
 * for cell values, number formats and bad input, and the single tests cover layout, size limits
 * and reading from memory. Tests share no files, since each makes its own TempDir.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>

#include "catalogue/XlsxReader.h"
#include "catalogue/XlsxWriter.h"
#include "support/TestServices.h"

using namespace ktv;
using ktv::test::TempDir;
using Cell = XlsxWriter::Cell;
using Part = XlsxWriter::Part;

namespace {

// The three namespaces are not interchangeable: the first is for workbook, sheet, string and style
// elements, the second for r:id attributes and relationship types, the third for the Relationships
// element itself.
constexpr const char* kNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kPkgRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";

// The type is passed as its last segment and joined to kRelNs, so "worksheet" becomes a Type
// ending in "/worksheet". Values go in unescaped, so callers must not pass quotes or markup.
std::string Rel(const std::string& id, const std::string& type, const std::string& target) {
    return "<Relationship Id=\"" + id + "\" Type=\"" + std::string(kRelNs) + "/" + type + "\" Target=\"" + target + "\"/>";
}

std::string Rels(const std::string& body) { return "<Relationships xmlns=\"" + std::string(kPkgRelNs) + "\">" + body + "</Relationships>"; }

// Declares the r prefix because the sheet elements passed in carry r:id attributes; without it
// those names would have no namespace. The optional second argument lands before the sheets
// element.
std::string Workbook(const std::string& sheets, const std::string& pr = "") {
    return "<workbook xmlns=\"" + std::string(kNs) + "\" xmlns:r=\"" + kRelNs + "\">" + pr + "<sheets>" + sheets +
           "</sheets></workbook>";
}

// Rows are pasted in as they are, without checks. The bad-input cases rely on this to get
// mismatched tags and wrong references through to the reader.
std::string Sheet(const std::string& rows) {
    return "<worksheet xmlns=\"" + std::string(kNs) + "\"><sheetData>" + rows + "</sheetData></worksheet>";
}

// A package with one worksheet and, when given, shared strings and styles, laid out as the
// common writers lay it out.
std::vector<Part> Package(const std::string& sheetXml, const std::string& sharedXml = "", const std::string& stylesXml = "",
                          const std::string& workbookPr = "") {
    // Targets are relative to the folder of the workbook part, so "worksheets/sheet1.xml" here
    // names the part xl/worksheets/sheet1.xml below.
    std::string wbRels = Rel("rId1", "worksheet", "worksheets/sheet1.xml");
    if (!sharedXml.empty()) wbRels += Rel("rId2", "sharedStrings", "sharedStrings.xml");
    if (!stylesXml.empty()) wbRels += Rel("rId3", "styles", "styles.xml");
    // The order of these four is relied on: bad-input cases replace the workbook as parts[1] and
    // erase the worksheet at index 3. Add further parts after them.
    std::vector<Part> parts = {
        {"_rels/.rels", Rels(Rel("rId1", "officeDocument", "xl/workbook.xml"))},
        {"xl/workbook.xml", Workbook("<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>", workbookPr)},
        {"xl/_rels/workbook.xml.rels", Rels(wbRels)},
        {"xl/worksheets/sheet1.xml", sheetXml},
    };
    // The same emptiness test decided above whether a relationship was written, so a part and the
    // relationship that leads to it come and go together.
    if (!sharedXml.empty()) parts.push_back({"xl/sharedStrings.xml", sharedXml});
    if (!stylesXml.empty()) parts.push_back({"xl/styles.xml", stylesXml});
    return parts;
}

// A cell's s attribute is a position in cellXfs, not a format id. With ids {0, 170}, a cell with
// s="1" gets format 170. The numFmts text is inserted raw, so its attribute values must already be
// escaped.
std::string Styles(const std::string& numFmts, const std::vector<int>& xfNumFmtIds) {
    std::string xfs;
    for (int id : xfNumFmtIds) xfs += "<xf numFmtId=\"" + std::to_string(id) + "\"/>";
    return "<styleSheet xmlns=\"" + std::string(kNs) + "\"><numFmts>" + numFmts + "</numFmts><cellXfs>" + xfs +
           "</cellXfs></styleSheet>";
}

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. After a failed
// write the path is still returned, and the caller's Open then fails as well.
std::string Write(const TempDir& dir, const std::string& name, const std::vector<Part>& parts) {
    std::string path = dir.str() + "/" + name;
    std::string error;
    EXPECT_TRUE(XlsxWriter::WriteParts(path, parts, &error)) << error;
    return path;
}

// Copies the whole sheet into strings so that one comparison covers row count, row lengths and
// texts. An empty row becomes {}, and a gap inside a row becomes "".
std::vector<std::vector<std::string>> Rows(const XlsxReader& r) {
    std::vector<std::vector<std::string>> rows;
    for (size_t i = 0; i < r.RowCount(); ++i) {
        rows.emplace_back();
        for (size_t c = 0; c < r.ColumnCount(i); ++c) rows.back().emplace_back(r.Cell(i, c));
    }
    return rows;
}

// Opened in binary mode because zip data must come back byte for byte. A file that cannot be
// opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A view, not a copy: the string must stay alive and unchanged while the span is in use.
std::span<const uint8_t> AsBytes(const std::string& data) {
    return {reinterpret_cast<const uint8_t*>(data.data()), data.size()};
}

void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// ---- cell values written by our writer, one cell per case -------------------------------

struct CellCase {
    // Becomes the end of the gtest test name, so it must be unique in the table and hold nothing
    // but letters, digits and underscores.
    const char* name;
    Cell cell;
    const char* expected;
};

// Values whose text form is easy to get wrong. In this format _x0041_ is an escape for the letter
// A, so "file_x0041_.mp4" must not come back as "fileA.mp4". Whole numbers print without a decimal
// point, and -0.0 loses its sign.
std::vector<CellCase> CellCases() {
    // Dates are day serials: 45713 is 2025/2/25, and the fraction is the time. 14.5/24 gives
    // 14:30:00; 61.4 seconds round to 0:01:01; .999999999 rounds up to midnight, so the day moves
    // on and no time is shown. The 1900 system counts a 29 February 1900 that never was, as serial
    // 60; it reads as 2/28, the same as 59, and 61 is 3/1. The last date is 9999/12/31, serial
    // 2958465, so one more stays a number.
    return {
        {"SharedText", Cell::Text("愛你一萬年"), "愛你一萬年"},
        {"InlineText", Cell::Inline("行內 文字"), "行內 文字"},
        {"EdgeSpacesKept", Cell::Text("  兩邊空白 "), "  兩邊空白 "},
        {"MarkupCharacters", Cell::Text("a<b>&\"c\"'"), "a<b>&\"c\"'"},
        {"LiteralEscapeLookalike", Cell::Text("file_x0041_.mp4"), "file_x0041_.mp4"},
        {"ControlCharacter", Cell::Inline(std::string("a\x01z")), "a\x01z"},
        {"CarriageReturnKept", Cell::Text("line1\r\nline2"), "line1\r\nline2"},
        {"Integer", Cell::Number(123), "123"},
        {"NegativeInteger", Cell::Number(-45), "-45"},
        {"NegativeZero", Cell::Number(-0.0), "0"},
        {"LargeInteger", Cell::Number(12345678901234.0), "12345678901234"},
        {"Fraction", Cell::Number(0.1), "0.1"},
        {"Half", Cell::Number(3.5), "3.5"},
        {"Third", Cell::Number(1.0 / 3.0), "0.3333333333333333"},
        {"HugeIsExponent", Cell::Number(1e20), "1e+20"},
        {"ShortDate", Cell::Date(45713), "2025/2/25"},
        {"DateTimeAfternoon", Cell::DateTime(45657 + 14.5 / 24), "2024/12/31 14:30:00"},
        {"DateTimeMidnightHasNoTime", Cell::DateTime(45713), "2025/2/25"},
        {"TimeRoundsToNextDay", Cell::DateTime(45713.999999999), "2025/2/26"},
        {"SecondsRounded", Cell::DateTime(45713 + 61.4 / 86400), "2025/2/25 0:01:01"},
        {"FirstSerial", Cell::Date(1), "1900/1/1"},
        {"LastBeforePhantom", Cell::Date(59), "1900/2/28"},
        {"PhantomLeapDay", Cell::Date(60), "1900/2/28"},
        {"AfterPhantom", Cell::Date(61), "1900/3/1"},
        {"NegativeSerialStaysNumber", Cell::Date(-1), "-1"},
        {"SerialBeyond9999StaysNumber", Cell::Date(2958466), "2958466"},
        {"True", Cell::Bool(true), "TRUE"},
        {"False", Cell::Bool(false), "FALSE"},
        {"FormulaString", Cell::Formula("由公式"), "由公式"},
        {"ErrorValue", Cell::Error("#DIV/0!"), "#DIV/0!"},
    };
}

// Adds nothing to the gtest base; it exists to tie CellCase to the suite.
class XlsxCellTypes : public ::testing::TestWithParam<CellCase> {};

TEST_P(XlsxCellTypes, ReadsBackAsText) {
    const CellCase& c = GetParam();
    TempDir dir;
    XlsxWriter w;
    // The case's cell sits between two text cells, so column placement is checked too.
    w.AddRow({Cell::Text("left"), c.cell, Cell::Text("right")});
    std::string path = dir.str() + "/cell.xlsx", error;
    ASSERT_TRUE(w.Save(path, &error)) << error;
    XlsxReader r;
    ASSERT_TRUE(r.Open(path, &error)) << error;
    // Stops here on a wrong row count, since the cell checks below would then say nothing useful.
    ASSERT_EQ(r.RowCount(), 1u);
    // Three columns with "right" still in the last one show that the cell under test neither
    // vanished nor shifted its neighbour.
    EXPECT_EQ(r.ColumnCount(0), 3u);
    EXPECT_EQ(r.Cell(0, 0), "left");
    EXPECT_EQ(r.Cell(0, 1), c.expected);
    EXPECT_EQ(r.Cell(0, 2), "right");
}

// The generator replaces gtest's running numbers with the case name, so a test can be filtered as
// Cells/XlsxCellTypes.ReadsBackAsText/ShortDate.
INSTANTIATE_TEST_SUITE_P(Cells, XlsxCellTypes, ::testing::ValuesIn(CellCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// In the 1904 system serial 0 is 1904/1/1 and serials are 1462 lower: 45713 - 1462 = 44251 for the
// same 2025/2/25. 1904 really was a leap year, so 31 + 29 = 60 days lead to 3/1 with no phantom
// day to correct, and .25 is 6:00:00.
TEST(XlsxReader, Date1904SystemShiftsSerials) {
    TempDir dir;
    XlsxWriter w;
    w.date1904 = true;
    w.AddRow({Cell::Date(0), Cell::Date(44251), Cell::DateTime(60.25)});
    std::string path = dir.str() + "/d1904.xlsx", error;
    ASSERT_TRUE(w.Save(path, &error)) << error;
    XlsxReader r;
    ASSERT_TRUE(r.Open(path, &error)) << error;
    EXPECT_EQ(Rows(r), (std::vector<std::vector<std::string>>{{"1904/1/1", "2025/2/25", "1904/3/1 6:00:00"}}));
}

TEST(XlsxReader, EmptyCellsAreLeftOutAndReadEmpty) {
    TempDir dir;
    XlsxWriter w;
    w.AddTextRow({"a", "", "", "d", ""});
    w.AddTextRow({});
    w.AddTextRow({"", "b"});
    std::string path = dir.str() + "/gaps.xlsx", error;
    ASSERT_TRUE(w.Save(path, &error)) << error;
    XlsxReader r;
    ASSERT_TRUE(r.Open(path, &error)) << error;
    // The row without cells still counts, so row indexes keep matching positions in the sheet.
    ASSERT_EQ(r.RowCount(), 3u);
    EXPECT_EQ(r.ColumnCount(0), 4u);  // trailing empty cells do not count
    EXPECT_EQ(r.Cell(0, 1), "");
    EXPECT_EQ(r.Cell(0, 3), "d");
    // Asking far past the end of a row is allowed and reads as empty, so callers need not check
    // ColumnCount first.
    EXPECT_EQ(r.Cell(0, 100), "");
    EXPECT_EQ(r.ColumnCount(1), 0u);
    // A leading gap does count: "b" stays in the second column instead of sliding into the first.
    EXPECT_EQ(r.ColumnCount(2), 2u);
    EXPECT_EQ(r.Cell(2, 0), "");
    EXPECT_EQ(r.Cell(2, 1), "b");
}

// ---- format codes that make a number a date ----------------------------------------------

struct FormatCase {
    const char* name;
    const char* code;  // custom format; empty: the built-in id below
    // Read when the code is empty; rows with a custom code leave it 0.
    int builtInId;
    bool isDate;
};

class XlsxDateFormats : public ::testing::TestWithParam<FormatCase> {};

// Puts the same number, 45713, under the format being tested and looks at whether it comes back as
// a date or as plain digits.
TEST_P(XlsxDateFormats, NumberIsDateOnlyWithADateFormat) {
    const FormatCase& c = GetParam();
    TempDir dir;
    // Ids below 164 are kept for built-in formats, so 170 is free for a custom one and cannot be
    // mistaken for a built-in date.
    int id = *c.code ? 170 : c.builtInId;
    std::string numFmts;
    if (*c.code) {
        std::string code;
        // The code is placed inside a double-quoted attribute, where a raw quote would end the
        // value early: "days" 0 is written as &quot;days&quot; 0. Quotes are all that is escaped,
        // so a new case with & or < needs more here.
        for (const char* p = c.code; *p; ++p) code += *p == '"' ? std::string("&quot;") : std::string(1, *p);
        numFmts = "<numFmt numFmtId=\"170\" formatCode=\"" + code + "\"/>";
    }
    // Two styles are written, General at position 0 and the tested format at position 1, which the
    // cell picks with s="1". A reader that ignored s would show digits for the date cases.
    std::string path = Write(dir, "fmt.xlsx",
                             Package(Sheet("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>45713</v></c></row>"), "",
                                     Styles(numFmts, {0, id})));
    XlsxReader r;
    std::string error;
    ASSERT_TRUE(r.Open(path, &error)) << error;
    // The serial has no fraction, so time-only formats such as hh:mm also expect the bare date.
    EXPECT_EQ(r.Cell(0, 0), c.isDate ? "2025/2/25" : "45713");
}

// Letters such as d, m and e make a date only when they are live parts of the code. "0\d",
// "[Red]0" and the quoted "days" hold them escaped, in a colour or in quotes, and stay numbers, as
// do the E of 0.00E+00 and the e of General. Id 37 lies between built-in date ranges and guards
// against one wide range test.
INSTANTIATE_TEST_SUITE_P(
    Formats, XlsxDateFormats,
    ::testing::Values(FormatCase{"BuiltInShortDate", "", 14, true}, FormatCase{"BuiltInDateTime", "", 22, true},
                      FormatCase{"BuiltInCjkDate", "", 31, true}, FormatCase{"BuiltInCjkDateHigh", "", 57, true},
                      FormatCase{"BuiltInTime", "", 46, true}, FormatCase{"BuiltInGeneral", "", 0, false},
                      FormatCase{"BuiltInThousands", "", 3, false}, FormatCase{"BuiltInBetweenRanges", "", 37, false},
                      FormatCase{"Iso", "yyyy\\-mm\\-dd", 0, true}, FormatCase{"TaiwanEra", "[$-404]e/m/d", 0, true},
                      FormatCase{"TimeOnly", "hh:mm", 0, true}, FormatCase{"MonthYear", "mmm-yy", 0, true},
                      FormatCase{"UpperCase", "YYYY/MM/DD", 0, true}, FormatCase{"Decimal", "0.00", 0, false},
                      FormatCase{"Scientific", "0.00E+00", 0, false}, FormatCase{"QuotedLetters", "\"days\" 0", 0, false},
                      FormatCase{"EscapedLetter", "0\\d", 0, false}, FormatCase{"Colour", "[Red]0", 0, false},
                      FormatCase{"GeneralText", "General", 0, false}, FormatCase{"TextFormat", "@", 0, false},
                      FormatCase{"BooleanTexts", "\"TRUE\";\"TRUE\";\"FALSE\"", 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- XML the common writers produce that ours does not ------------------------------------

TEST(XlsxReader, RichTextRunsJoinAndPhoneticRunsDrop) {
    TempDir dir;
    // Three shared strings: one in two runs plus a phonetic guide, one plain, and one empty
    // element. The empty one must still take up index 2, or later indexes would shift.
    std::string sst = "<sst xmlns=\"" + std::string(kNs) +
                      "\"><si><r><rPr><b/></rPr><t>紅</t></r><r><t xml:space=\"preserve\"> 色</t></r>"
                      "<rPh sb=\"0\" eb=\"1\"><t>ホン</t></rPh></si><si><t>plain</t></si><si/></sst>";
    std::string path = Write(dir, "rich.xlsx",
                             Package(Sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
                                           "<c r=\"C1\" t=\"s\"><v>2</v></c><c r=\"D1\" t=\"inlineStr\"><is><r><t>a</t></r>"
                                           "<r><t>b</t></r></is></c></row>"),
                                     sst));
    XlsxReader r;
    std::string error;
    ASSERT_TRUE(r.Open(path, &error)) << error;
    // The space that opens the second run survives the join, and the phonetic text ホン is left out.
    // D1 shows that inline strings join their runs as well.
    EXPECT_EQ(Rows(r), (std::vector<std::vector<std::string>>{{"紅 色", "plain", "", "ab"}}));
}

// A missing reference means one past the previous row or cell. In the second row, 3 falls in A, D2
// jumps to D, and the next cell lands in E. Row 5 leaves rows 3 and 4 empty, and the row after it
// becomes row 6.
TEST(XlsxReader, RowsAndCellsWithoutReferencesCountOn) {
    TempDir dir;
    std::string path = Write(dir, "noref.xlsx",
                             Package(Sheet("<row><c t=\"inlineStr\"><is><t>A</t></is></c><c><v>2</v></c></row>"
                                           "<row><c><v>3</v></c><c r=\"D2\"><v>4</v></c><c><v>5</v></c></row>"
                                           "<row r=\"5\"><c r=\"B5\"><v>6</v></c></row><row><c><v>7</v></c></row>")));
    XlsxReader r;
    std::string error;
    ASSERT_TRUE(r.Open(path, &error)) << error;
    EXPECT_EQ(Rows(r), (std::vector<std::vector<std::string>>{
                           {"A", "2"}, {"3", "", "", "4", "5"}, {}, {}, {"", "6"}, {"7"}}));
}

// Uses an x: prefix on the elements, single-quoted attributes, a comment and a CDATA number, all
// valid XML that a match on literal tag text would miss.
TEST(XlsxReader, PrefixedNamesEntitiesAndCData) {
    TempDir dir;
    std::string sheet = "<?xml version=\"1.0\"?>\n<!-- written by hand -->\n<x:worksheet xmlns:x=\"" + std::string(kNs) +
                        "\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>&#x611B;&#24859;&amp;&lt;"
                        "</x:t></x:is></x:c><x:c r=\"B1\"><x:v><![CDATA[42]]></x:v></x:c><x:c r='C1' t='str'>"
                        "<x:f>A1</x:f><x:v>a&#13;&#10;b</x:v></x:c></x:row></x:sheetData></x:worksheet>";
    std::string path = Write(dir, "prefixed.xlsx", Package(sheet));
    XlsxReader r;
    std::string error;
    ASSERT_TRUE(r.Open(path, &error)) << error;
    // &#x611B; and &#24859; are one character in hex and decimal. The CR written as &#13; is kept,
    // since XML normalises raw line ends but not references. C1 shows the stored value, not its
    // formula A1.
    EXPECT_EQ(Rows(r), (std::vector<std::vector<std::string>>{{"愛愛&<", "42", "a\r\nb"}}));
}

// The sheet has to be found by following relationship ids, not by part names. "/book/main.xml"
// counts from the root of the package, while "sheets/../sheets/sheet2.xml" counts from the
// workbook's folder and resolves to book/sheets/sheet2.xml.
TEST(XlsxReader, FirstWorksheetInWorkbookOrderWherePartsLie) {
    TempDir dir;
    // The workbook part is not at the usual place, its first sheet is a chart sheet, and the
    // first worksheet in workbook order is the part named sheet2.
    std::vector<Part> parts = {
        {"_rels/.rels", Rels(Rel("rId9", "officeDocument", "/book/main.xml"))},
        {"book/main.xml", Workbook("<sheet name=\"Chart\" sheetId=\"3\" r:id=\"rC\"/>"
                                   "<sheet name=\"Songs\" sheetId=\"2\" r:id=\"rB\"/>"
                                   "<sheet name=\"Old\" sheetId=\"1\" r:id=\"rA\"/>")},
        {"book/_rels/main.xml.rels", Rels(Rel("rA", "worksheet", "sheets/sheet1.xml") + Rel("rB", "worksheet", "sheets/../sheets/sheet2.xml") +
                                          Rel("rC", "chartsheet", "charts/chart1.xml"))},
        {"book/sheets/sheet1.xml", Sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")},
        {"book/sheets/sheet2.xml", Sheet("<row r=\"1\"><c r=\"A1\"><v>2</v></c></row>")},
        {"book/charts/chart1.xml", "<chartsheet/>"},
    };
    std::string path = Write(dir, "order.xlsx", parts);
    XlsxReader r;
    std::string error;
    ASSERT_TRUE(r.Open(path, &error)) << error;
    EXPECT_EQ(r.SheetName(), "Songs");
    // The two worksheets hold different numbers, so this value tells which part was read.
    EXPECT_EQ(r.Cell(0, 0), "2");
}

// ---- bad input ----------------------------------------------------------------------------

struct BadCase {
    const char* name;
    std::function<std::string(const TempDir&)> make;  // returns the file path
    // Looked up as a substring, so a row may give just the part of the message that matters.
    const char* errorPart;
};

// The default of three rows is what the bad-input test asserts before its failing open, so change
// both together.
std::string GoodWorkbook(const TempDir& dir, const std::string& name, size_t rows = 3) {
    XlsxWriter w;
    for (size_t i = 0; i < rows; ++i) w.AddTextRow({"歌" + std::to_string(i), std::to_string(i)});
    std::string path = dir.str() + "/" + name, error;
    EXPECT_TRUE(w.Save(path, &error)) << error;
    return path;
}

std::vector<BadCase> BadCases() {
    // The inner lambda captures copies: it runs long after sheetOnly has returned, when its
    // parameters are gone.
    auto sheetOnly = [](std::string name, std::string sheet) {
        return [name, sheet](const TempDir& d) { return Write(d, name, Package(sheet)); };
    };
    // No files are written while this table is built; that happens when a test calls make with its
    // own folder.
    return {
        {"TextFile", [](const TempDir& d) { std::string p = d.str() + "/songs.xlsx"; WriteFile(p, "id,title\n1,歌\n"); return p; },
         "not a workbook: the file is not a zip archive"},
        {"EmptyFile", [](const TempDir& d) { std::string p = d.str() + "/empty.xlsx"; WriteFile(p, ""); return p; },
         "not a workbook"},
        {"MissingFile", [](const TempDir& d) { return d.str() + "/absent.xlsx"; }, "cannot open the file"},
        {"TruncatedZip",
         [](const TempDir& d) {
             std::string good = GoodWorkbook(d, "good.xlsx");
             std::string data = ReadFile(good);
             std::string p = d.str() + "/cut.xlsx";
             // A zip keeps its directory at the end. Half a file still starts like an archive but
             // has lost that directory, so the message can speak of a cut file instead of a wrong
             // kind of file.
             WriteFile(p, data.substr(0, data.size() / 2));
             return p;
         },
         "damaged workbook: the file is cut short (its end is missing); copy or download it again"},
        {"Folder",
         [](const TempDir& d) {
             std::string p = d.str() + "/songs.xlsx";
             // The folder carries a workbook's name, so the extension cannot tell it from a file.
             std::filesystem::create_directory(p);
             return p;
         },
         "is a folder; choose the .xlsx file itself"},
        {"CorruptedSheetData",
         [](const TempDir& d) {
             // 2000 rows make the compressed sheet long enough for the bytes changed below to lie
             // inside it.
             std::string good = GoodWorkbook(d, "good.xlsx", 2000);
             std::string data = ReadFile(good);
             // The first mention of the name is the sheet's local header; its deflated data follows.
             size_t at = data.find("xl/worksheets/sheet1.xml");
             // Starting 200 bytes on clears the rest of the local header. XOR with a value other
             // than zero changes each byte in the range, and the file keeps its length, so the
             // zip's offsets still hold and the damage stays in this part.
             for (size_t i = at + 200; i < at + 400; ++i) data[i] = static_cast<char>(data[i] ^ 0x5A);
             std::string p = d.str() + "/corrupt.xlsx";
             WriteFile(p, data);
             return p;
         },
         "damaged part xl/worksheets/sheet1.xml"},
        {"ZipWithoutWorkbook",
         [](const TempDir& d) { return Write(d, "other.zip", {{"readme.txt", "not a spreadsheet"}}); },
         "not a workbook: the archive has no workbook part"},
        {"WorkbookNotXml",
         [](const TempDir& d) {
             auto parts = Package(Sheet(""));
             parts[1].data = "<workbook><sheets>";
             return Write(d, "wb.xlsx", parts);
         },
         "damaged part xl/workbook.xml"},
        {"NoWorksheet",
         [](const TempDir& d) {
             auto parts = Package(Sheet(""));
             // Valid XML with an empty sheet list, unlike the previous case, where the XML itself
             // breaks off.
             parts[1].data = Workbook("");
             return Write(d, "nosheet.xlsx", parts);
         },
         "the workbook has no worksheet"},
        {"WorksheetPartMissing",
         [](const TempDir& d) {
             auto parts = Package(Sheet(""));
             // Removes the worksheet but leaves its relationship, so the workbook points at a part
             // that is not there.
             parts.erase(parts.begin() + 3);
             return Write(d, "nopart.xlsx", parts);
         },
         "the worksheet part xl/worksheets/sheet1.xml is missing"},
        {"MismatchedTags", sheetOnly("tags.xlsx", Sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></row>")),
         "damaged part xl/worksheets/sheet1.xml: end tag </row> does not match <c>"},
        {"TruncatedSheetXml",
         [](const TempDir& d) {
             std::string sheet = Sheet("<row r=\"1\"><c r=\"A1\"><v>12</v></c></row>");
             // "<v>" is three characters, so + 4 keeps the tag and the digit 1 and ends the
             // document inside the value.
             return Write(d, "cutxml.xlsx", Package(sheet.substr(0, sheet.find("<v>") + 4)));
         },
         "the document ends inside <v>"},
        {"SheetCutInATag",
         [](const TempDir& d) {
             std::string sheet = Sheet("<row r=\"1\"><c r=\"A1\"><v>12</v></c></row>");
             // + 2 keeps just "</" of the end tag, which cuts the document within a tag instead of
             // within text.
             return Write(d, "cuttag.xlsx", Package(sheet.substr(0, sheet.find("</c>") + 2)));
         },
         "the document ends inside an end tag"},
        {"DocumentType", sheetOnly("dtd.xlsx", "<!DOCTYPE w [<!ENTITY a \"aaaa\">]>" + Sheet("")),
         "document type declarations are not accepted"},
        {"UnknownEntity", sheetOnly("ent.xlsx", Sheet("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>&bogus;</v></c></row>")),
         "malformed character reference in cell A1"},
        {"RowsOutOfOrder", sheetOnly("rows.xlsx", Sheet("<row r=\"3\"/><row r=\"2\"/>")), "row number 2 is out of order"},
        {"RowBeyondTheFormat", sheetOnly("far.xlsx", Sheet("<row r=\"1048577\"/>")), "out of range"},
        {"CellsOutOfOrder", sheetOnly("cells.xlsx", Sheet("<row r=\"1\"><c r=\"C1\"><v>1</v></c><c r=\"B1\"><v>2</v></c></row>")),
         "cell B1 is out of order"},
        {"CellInAnotherRow", sheetOnly("cellrow.xlsx", Sheet("<row r=\"1\"><c r=\"A7\"><v>1</v></c></row>")),
         "malformed cell reference \"A7\""},
        {"SharedStringMissing",
         [](const TempDir& d) {
             // The table holds one string, index 0, so index 5 is past its end.
             return Write(d, "sst.xlsx", Package(Sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>5</v></c></row>"),
                                                 "<sst xmlns=\"" + std::string(kNs) + "\"><si><t>only</t></si></sst>"));
         },
         "cell A1 refers to a shared string that does not exist"},
        {"NotAWorksheet", sheetOnly("root.xlsx", "<chartsheet/>"), "not a worksheet"},
    };
}

// gtest finds these overloads through the argument's namespace and prints the case name in failure
// messages, where it would otherwise dump the raw bytes of the struct.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const CellCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class XlsxBadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(XlsxBadInput, FailsWithAClearErrorAndNoRows) {
    const BadCase& c = GetParam();
    TempDir dir;
    std::string path = c.make(dir);
    XlsxReader r;
    std::string error;
    // A reader that held a sheet before holds nothing after a failed open.
    ASSERT_TRUE(r.Open(GoodWorkbook(dir, "before.xlsx"), &error)) << error;
    ASSERT_EQ(r.RowCount(), 3u);
    // Reuses the reader that has just held three rows, so the checks after it would catch rows
    // left over from the earlier sheet.
    EXPECT_FALSE(r.Open(path, &error));
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    EXPECT_EQ(r.RowCount(), 0u);
    EXPECT_EQ(r.Cell(0, 0), "");

    // The same bytes from memory fail the same way.
    if (!std::filesystem::is_regular_file(path)) return;
    std::string bytes = ReadFile(path);
    // Filled again, so that the failure from memory must also clear a loaded reader.
    ASSERT_TRUE(r.Open(GoodWorkbook(dir, "before.xlsx"), &error)) << error;
    std::string memoryError;
    EXPECT_FALSE(r.OpenBytes(AsBytes(bytes), &memoryError, XlsxReader::Limits{}));
    // Whole messages are compared. OpenBytes is given no path, so a message naming the file would
    // break this.
    EXPECT_EQ(memoryError, error);
    EXPECT_EQ(r.RowCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Bad, XlsxBadInput, ::testing::ValuesIn(BadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XlsxReader, PartsLargerThanTheLimitAreRefused) {
    TempDir dir;
    // 16 MB of white space deflates to a few kilobytes: a small bomb.
    std::string sheet = "<worksheet xmlns=\"" + std::string(kNs) + "\">" + std::string(16u << 20, ' ') +
                        "<sheetData/></worksheet>";
    std::string path = Write(dir, "bomb.xlsx", Package(sheet));
    // The file on disk stays below 256 KiB, so a check of its size could not catch the 16 MiB
    // part; the limit must apply to unpacked bytes.
    EXPECT_LT(ReadFile(path).size(), 1u << 18);
    XlsxReader r;
    std::string error;
    // 4u << 20 is the 4194304 in the message. The same file opens at 32 MiB below, which shows
    // that the limit alone caused the refusal.
    EXPECT_FALSE(r.Open(path, &error, XlsxReader::Limits{4u << 20}));
    EXPECT_NE(error.find("xl/worksheets/sheet1.xml is larger than the 4194304-byte limit"), std::string::npos) << error;
    EXPECT_TRUE(r.Open(path, &error, XlsxReader::Limits{32u << 20})) << error;

    std::string bytes = ReadFile(path);
    EXPECT_FALSE(r.OpenBytes(AsBytes(bytes), &error, XlsxReader::Limits{4u << 20}));
    EXPECT_NE(error.find("xl/worksheets/sheet1.xml is larger than the 4194304-byte limit"), std::string::npos) << error;
    EXPECT_TRUE(r.OpenBytes(AsBytes(bytes), &error, XlsxReader::Limits{32u << 20})) << error;
}

TEST(XlsxReader, TheWholeWorkbookUnpacksWithinOneCap) {
    TempDir dir;
    // Two parts each under the cap for one part, together over the cap for the workbook.
    std::string pad(6u << 20, ' ');
    // Each of the two large parts is a little over 6 MiB: under the 8 MiB cap for a part, but
    // about 12 MiB together, over the total of 10.
    std::string sheet = "<worksheet xmlns=\"" + std::string(kNs) + "\">" + pad +
                        "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData></worksheet>";
    std::string shared = "<sst xmlns=\"" + std::string(kNs) + "\">" + pad + "<si><t>歌</t></si></sst>";
    std::string path = Write(dir, "pair.xlsx", Package(sheet, shared));
    XlsxReader::Limits limits;
    limits.maxPartBytes = 8u << 20;
    limits.maxTotalBytes = 10u << 20;
    XlsxReader r;
    std::string error;
    EXPECT_FALSE(r.Open(path, &error, limits));
    // The message names the part at which the total ran over. That it is the worksheet means the
    // shared strings were counted before it, so changing the reading order changes this text.
    EXPECT_EQ(error, "the workbook unpacks to more than 10 MiB (at part xl/worksheets/sheet1.xml), far more than a "
                     "song catalogue needs: it is damaged or not a catalogue");
    EXPECT_EQ(r.RowCount(), 0u);
    std::string bytes = ReadFile(path);
    EXPECT_FALSE(r.OpenBytes(AsBytes(bytes), &error, limits));
    EXPECT_NE(error.find("the workbook unpacks to more than 10 MiB"), std::string::npos) << error;
    // 16 MiB has room for both parts, and the shared string then resolves as usual.
    limits.maxTotalBytes = 16u << 20;
    ASSERT_TRUE(r.Open(path, &error, limits)) << error;
    EXPECT_EQ(r.Cell(0, 0), "歌");
    // The default leaves room for a catalogue far larger than any real one, and no more.
    EXPECT_LE(XlsxReader::Limits{}.maxTotalBytes, uint64_t{256} << 20);
}

TEST(XlsxReader, WorkbookFromMemoryReadsAsFromItsFile) {
    const std::string path = std::string(KTV_FIXTURES_DIR) + "/catalogue_libreoffice.xlsx";
    XlsxReader fromFile, fromMemory;
    std::string error;
    ASSERT_TRUE(fromFile.Open(path, &error)) << error;
    // A copy that dies after the call: the rows must not point into the caller's buffer.
    auto bytes = std::make_unique<std::string>(ReadFile(path));
    ASSERT_TRUE(fromMemory.OpenBytes(AsBytes(*bytes), &error, XlsxReader::Limits{})) << error;
    bytes.reset();
    // Pins the row count, so the comparisons below cannot pass on two empty sheets.
    ASSERT_EQ(fromFile.RowCount(), 9u);
    EXPECT_EQ(fromMemory.SheetName(), fromFile.SheetName());
    EXPECT_EQ(Rows(fromMemory), Rows(fromFile));
}

// Column indexes start at 0, but the letters have no zero digit: after Z (25) comes AA (26), and
// 43 = 26 + 17 gives A then R. XFD, index 16383, is the last column the format allows.
TEST(XlsxReader, ColumnNames) {
    EXPECT_EQ(XlsxReader::ColumnName(0), "A");
    EXPECT_EQ(XlsxReader::ColumnName(25), "Z");
    EXPECT_EQ(XlsxReader::ColumnName(26), "AA");
    EXPECT_EQ(XlsxReader::ColumnName(43), "AR");
    EXPECT_EQ(XlsxReader::ColumnName(16383), "XFD");
}

}  // namespace
