#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/XlsxSheet.h"

namespace ktv {

class XlsxPackage;

// Reads the first worksheet of an .xlsx workbook (a zip of XML parts) as rows of cell texts.
//
// Every cell is turned into the text a .NET spreadsheet reader's value would print as:
// - shared, inline and formula strings: the text (rich-text runs joined, phonetic runs dropped,
//   "_xHHHH_" escapes decoded, white space kept as written);
// - booleans: "TRUE" / "FALSE", as the spreadsheet shows them;
// - numbers: integral values as integer text ("123", never "123.0"), others in the shortest form
//   that reads back to the same double ("0.1", "1e+20");
// - numbers with a date format: the zh-TW short date "yyyy/M/d", followed by " H:mm:ss" when the
//   time of day is not midnight (1900 date system with its phantom 1900-02-29, which reads as
//   1900-02-28; or the 1904 system when the workbook says so); a serial outside 0001..9999 stays
//   a number;
// - errors: the error text ("#DIV/0!").
// A numeric cell whose value does not parse keeps its text as written rather than failing the
// whole workbook.
//
// The sheet part is scanned with a small streaming tokenizer, not a DOM, so a 100k-row sheet
// costs little more memory than its texts (XlsxSheet); the small parts (workbook, relationships,
// styles) use pugixml; the zip and its caps are XlsxPackage's. A part that is not well-formed
// XML, a missing workbook part or an archive that is not a zip fails the whole read with a
// message; nothing partial is kept.
class XlsxReader {
public:
    struct Limits {
        // Caps on the uncompressed bytes read from any one part and from all parts together,
        // against zip bombs. A 100,000-song catalogue unpacks to about 120 MB, and reading
        // takes about 2.3 times what it unpacks to, so 256 MiB keeps any workbook within what
        // a 2 GB television box can spare.
        uint64_t maxPartBytes = uint64_t{256} << 20;
        uint64_t maxTotalBytes = uint64_t{256} << 20;
    };

    // Reads the workbook's first worksheet. Returns false with *error set (and no rows) on failure.
    bool Open(const std::string& path, std::string* error) { return Open(path, error, Limits{}); }
    bool Open(const std::string& path, std::string* error, const Limits& limits);
    // The same for a workbook already in memory (a download, a fuzz input); bytes need only live
    // for the call.
    bool OpenBytes(std::span<const uint8_t> bytes, std::string* error, const Limits& limits);

    const std::string& SheetName() const { return m_sheetName; }

    // Rows in sheet order; rows the sheet skips (r="5" after r="2") are present and empty.
    size_t RowCount() const { return m_sheet.RowCount(); }
    // One past the last cell the row holds (cells written empty count; trailing absent ones do not).
    size_t ColumnCount(size_t row) const { return m_sheet.ColumnCount(row); }
    // The cell's text; empty for a cell the row does not hold. Valid while the reader lives.
    std::string_view Cell(size_t row, size_t column) const { return m_sheet.Cell(row, column); }

    // "A" for 0, "AR" for 43.
    static std::string ColumnName(size_t column) { return XlsxSheet::ColumnName(column); }

private:
    void Clear();
    bool ReadPackage(XlsxPackage& package, std::string* error);

    std::string m_sheetName;
    XlsxSheet m_sheet;
};

}  // namespace ktv
