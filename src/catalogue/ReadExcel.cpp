/*
 * Converts between workbook rows and song records in both directions, with ColumnField as the one
 * mapping from sheet column to record field. Reading opens the workbook, checks a row's required
 * cells, and only then interns its texts and adds a record; a bad row is logged and counted while
 * the import goes on. Writing puts a header row first, which reading passes over, and then one row
 * per song.
 */
#include "catalogue/ReadExcel.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>

#include "app/Log.h"
#include "app/RunContext.h"
#include "catalogue/XlsxReader.h"
#include "catalogue/ZhTwDate.h"

namespace ktv {

namespace {

constexpr size_t kRequestCountColumn = 18;
constexpr size_t kIsYoutubeColumn = 43;

// Cells in these columns are ignored on import and may hold anything, yet HeaderRow and
// WorkbookRow still write them so that later columns keep their positions.
bool IsNotRead(size_t column) { return column == 3 || column == 9 || column == 23; }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Integer text as .NET's int.Parse takes it: surrounding white space, an optional sign, digits.
std::optional<int32_t> ParseInt32(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Needed although from_chars checks digits too: from_chars accepts a minus sign itself, so
    // "--5" or "+-5" would otherwise pass once the first sign is stripped.
    if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
    // Parsed in 64 bits so that -2147483648 fits while its sign is still off; the range test below
    // then rejects 2147483648 without a minus.
    int64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    if (negative) v = -v;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(v);
}

// The column number is zero-based, unlike the sheet row number in the skip warning.
std::string Describe(size_t column) {
    return std::string(ReadExcel::ColumnField(column).name) + " (column " + std::to_string(column) + ")";
}

struct StringColumns {
    std::array<size_t, ReadExcel::kColumnCount> columns{};
    size_t count = 0;
};

// Built once on first use. The columns are packed into the first count entries, and that packed
// position, not the sheet column, is what links views and strs in SelectSongData.
const StringColumns& TextColumns() {
    static const StringColumns cols = [] {
        StringColumns c;
        for (size_t col = 0; col < ReadExcel::kColumnCount; ++col)
            if (ReadExcel::ColumnRead(col) && ReadExcel::ColumnField(col).type == SongFieldType::String)
                c.columns[c.count++] = col;
        return c;
    }();
    return cols;
}

}  // namespace

const SongField& ReadExcel::ColumnField(size_t column) {
    // add_DateTime (field 22) and activity_tagEX (field 44) are not in the sheet, so from
    // column 22 on the field is one further and the last column holds isYoutube (field 45).
    return SongFields()[column < 22 ? column : column < 43 ? column + 1 : 45];
}

bool ReadExcel::ColumnRead(size_t column) { return column < kColumnCount && !IsNotRead(column); }

std::string ReadExcel::WorkbookPath() {
    return RunContext::Current().paths.streamingAssetsPath + "/" + std::string(Excel) + ".xlsx";
}

// A workbook that cannot be opened gives an empty list here; the error and the skipped count reach
// the caller only through the log.
std::vector<SongRef> ReadExcel::SelectSongData() {
    Result r = SelectSongData(WorkbookPath());
    return std::move(r.songDatas);
}

std::vector<std::string> ReadExcel::HeaderRow() {
    std::vector<std::string> row;
    for (size_t col = 0; col < kColumnCount; ++col) row.emplace_back(ColumnField(col).name);
    return row;
}

std::vector<XlsxWriter::Cell> ReadExcel::WorkbookRow(const SongData& song) {
    // Date cells count days from this epoch. Spreadsheets also count a 29 February 1900 that never
    // existed, so the day numbers agree only from 1 March 1900, serial 61; earlier dates stay
    // text.
    static const int64_t kSerialEpoch = DateTime::FromParts(1899, 12, 30)->ticks;
    static const int64_t kFirstTrueSerial = DateTime::FromParts(1900, 3, 1)->ticks;
    std::vector<XlsxWriter::Cell> row(kColumnCount);
    for (size_t col = 0; col < kColumnCount; ++col) {
        const SongField& f = ColumnField(col);
        switch (f.type) {
            case SongFieldType::String: {
                Str text = song.*f.str;
                // An empty text leaves the cell as default-constructed.
                if (text.empty()) break;
                // A date the reader would print back as the same text goes in as a date cell.
                std::optional<DateTime> date = col == 21 ? ParseZhTwDate(text.view()) : std::nullopt;
                // A time of day would be lost in the whole-day serial, so only midnight values
                // qualify.
                if (date && date->ticks >= kFirstTrueSerial && date->ticks % DateTime::kTicksPerDay == 0) {
                    int y, mo, d, h, mi, sec;
                    date->ToParts(y, mo, d, h, mi, sec);
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "%04d/%d/%d", y, mo, d);
                    // "2020/3/1" matches and is stored as serial 43891; "2020/03/01" is the same
                    // day but would come back without its zeros, so it stays text.
                    if (text == std::string_view(buf)) {
                        row[col] = XlsxWriter::Cell::Date(
                            static_cast<double>((date->ticks - kSerialEpoch) / DateTime::kTicksPerDay));
                        break;
                    }
                }
                row[col] = XlsxWriter::Cell::Text(text.str());
                break;
            }
            case SongFieldType::Int: row[col] = XlsxWriter::Cell::Number(song.*f.i32); break;
            // Import parses this cell as an integer and takes nonzero as true.
            case SongFieldType::Bool: row[col] = XlsxWriter::Cell::Number(song.*f.b ? 1 : 0); break;
            case SongFieldType::DateTime: break;
        }
    }
    return row;
}

bool ReadExcel::WriteWorkbook(const std::string& path, const std::vector<SongRef>& songs, std::string* error) {
    XlsxWriter writer;
    writer.compressionLevel = 1;  // a 100k-row sheet is large; speed matters more than size
    // The header must be row 0, because SelectSongData starts at row 1.
    writer.AddTextRow(HeaderRow());
    for (const SongRef& song : songs) writer.AddRow(WorkbookRow(*song));
    return writer.Save(path, error);
}

ReadExcel::Result ReadExcel::SelectSongData(const std::string& workbookPath) {
    Result result;
    XlsxReader reader;
    if (!reader.Open(workbookPath, &result.error)) {
        Debug::LogError("ReadExcel cannot read " + workbookPath + ": " + result.error);
        return result;
    }
    return SelectSongData(reader);
}

namespace {

// A cell's text for a log line: quoted, and cut (at a character boundary) where a damaged
// or hostile workbook would otherwise put megabytes into each line the log keeps.
std::string Quoted(std::string_view cell) {
    constexpr size_t kShown = 64;
    if (cell.size() <= kShown) return "\"" + std::string(cell) + "\"";
    // Steps back over UTF-8 continuation bytes: if a three-byte character starts at byte 62, end
    // goes from 64 to 62 and the whole character is dropped.
    size_t end = kShown;
    while (end > 0 && (static_cast<unsigned char>(cell[end]) & 0xC0) == 0x80) --end;
    return "\"" + std::string(cell.substr(0, end)) + "…\" (" + std::to_string(cell.size()) + " bytes)";
}

}  // namespace

ReadExcel::Result ReadExcel::SelectSongData(const XlsxReader& reader) {
    Result result;
    // Stays true even if rows are skipped; callers learn of those from result.skipped.
    result.ok = true;
    result.rows = reader.RowCount();
    Debug::Log("ReadExcel rows: " + std::to_string(result.rows));

    const StringColumns& text = TextColumns();
    // One block holds all records, and the song references made at the end point into it.
    auto block = std::make_shared<std::vector<SongData>>();
    // The header is not a song, and the test keeps an empty sheet from wrapping 0 - 1 to a huge
    // size.
    block->reserve(result.rows > 0 ? result.rows - 1 : 0);
    std::array<std::string_view, kColumnCount> views{};
    std::array<Str, kColumnCount> strs{};

    for (size_t row = 1; row < result.rows; ++row) {
        size_t present = reader.ColumnCount(row);
        std::string error;
        int32_t requestCount = 0;
        bool isYoutube = false;
        // The whole row is checked before a record is added, so a rejected row leaves nothing in
        // block. The first error ends the scan and is the one logged.
        for (size_t col = 0; col < kColumnCount && error.empty(); ++col) {
            if (!ColumnRead(col)) continue;
            // Column 43 is required, so a row with 43 cells or fewer is skipped even if its texts
            // are complete.
            if (col >= present) {
                error = "missing column " + Describe(col);
                break;
            }
            std::string_view cell = reader.Cell(row, col);
            if (col == kRequestCountColumn) {
                // An empty count means 0, but a cell of only spaces fails to parse and drops the
                // row.
                std::optional<int32_t> v = cell.empty() ? std::optional<int32_t>(0) : ParseInt32(cell);
                if (!v) error = Describe(col) + " is not an integer: " + Quoted(cell);
                else requestCount = *v;
            } else if (col == kIsYoutubeColumn) {
                // No default here: an empty cell is an error, and any nonzero integer, -1
                // included, counts as true.
                std::optional<int32_t> v = ParseInt32(cell);
                if (!v) error = Describe(col) + " is not an integer: " + Quoted(cell);
                else isYoutube = *v != 0;
            }
        }
        if (!error.empty()) {
            ++result.skipped;
            // Row 0 is the header, so index 1 is reported as sheet row 2.
            Debug::LogWarning("ReadExcel skipped sheet row " + std::to_string(row + 1) + ", id " +
                              Quoted(reader.Cell(row, 0)) + ": " + error);
            continue;
        }
        for (size_t i = 0; i < text.count; ++i) views[i] = reader.Cell(row, text.columns[i]);
        // Interns the row's texts in one call; strs[i] is the handle for views[i]. Both arrays are
        // reused, each row overwriting the same first count entries.
        Str::InternMany(views.data(), text.count, strs.data());
        SongData& song = block->emplace_back();
        for (size_t i = 0; i < text.count; ++i) song.*(ColumnField(text.columns[i]).str) = strs[i];
        song.request_count = requestCount;
        song.isYoutube = isYoutube;
    }

    result.songDatas.reserve(block->size());
    // Made only after block has stopped growing, since a reallocation would leave these addresses
    // dangling. Each reference takes the block's shared pointer along with its record's address.
    for (SongData& song : *block) result.songDatas.emplace_back(block, &song);
    Debug::Log("ReadExcel imported " + std::to_string(result.songDatas.size()) + " songs, skipped " +
               std::to_string(result.skipped) + " rows");
    return result;
}

}  // namespace ktv
