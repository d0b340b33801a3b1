#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/SongData.h"
#include "catalogue/XlsxReader.h"
#include "catalogue/XlsxWriter.h"

namespace ktv {

// The authoring-time import: the catalogue workbook's first sheet becomes the song list of the
// catalogue asset. Row 0 is the header; every other row fills one record by the column map
// (column c holds field c in field order, skipping add_DateTime and activity_tagEX). Columns 3,
// 9 and 23 are not read. Column 18 (request_count) and 43 (isYoutube) are integers; empty text
// in column 18 gives 0. A row that fails (a non-integer there, or a row that ends before a read
// column, an empty row included) is logged with its id and skipped.
class ReadExcel {
public:
    static constexpr std::string_view Excel = "20250225NY";
    static constexpr size_t kColumnCount = 44;

    struct Result {
        bool ok = false;
        std::string error;  // why the workbook could not be read (ok is false)
        std::vector<SongRef> songDatas;  // in row order; the records share one allocation
        size_t rows = 0;     // rows of the sheet, the header included
        size_t skipped = 0;  // data rows that failed
    };

    // streamingAssetsPath + "/" + Excel + ".xlsx" of the current Services.
    static std::string WorkbookPath();
    // Reads the default workbook; on failure logs the error and returns no songs.
    static std::vector<SongRef> SelectSongData();
    static Result SelectSongData(const std::string& workbookPath);
    // The records of a sheet already read (a workbook opened from memory).
    static Result SelectSongData(const XlsxReader& reader);

    // The field at the column's place in field order; ColumnRead says whether the import fills it.
    static const SongField& ColumnField(size_t column);
    static bool ColumnRead(size_t column);

    // The inverse of the column map, for the catalogue generator and tests: a header row of
    // field names, and a record as a row the import reads back to the same record (integers
    // as numbers, add_date as a date cell when it parses as one).
    static std::vector<std::string> HeaderRow();
    static std::vector<XlsxWriter::Cell> WorkbookRow(const SongData& song);
    static bool WriteWorkbook(const std::string& path, const std::vector<SongRef>& songs, std::string* error);
};

}  // namespace ktv
