// The spreadsheet reader on arbitrary bytes, as a workbook read from memory, and the import's
// row mapping on top of what it read. Never a crash, a hang or a leak; the part cap holds
// against zip bombs; a failed read says why and keeps no rows; every cell the reader reports
// is readable, and the data rows are each imported, in order, or counted as skipped.
#include <zlib.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/Log.h"
#include "catalogue/ReadExcel.h"
#include "catalogue/XlsxReader.h"

using namespace ktv;

namespace {

volatile unsigned g_sink = 0;

void Require(bool ok) {
    if (!ok) std::abort();
}

// zlib's: the package is the harness, not the code under test, and a checksum computed in
// instrumented code took a third of each run.
uint32_t Crc32(std::string_view data) {
    return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

void Le(std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A stored (uncompressed) zip of the parts, so mutations of the XML reach the XML readers
// instead of dying at a deflate stream or a checksum.
std::string StoredZip(const std::vector<std::pair<std::string_view, std::string_view>>& parts) {
    std::string out, central;
    size_t total = 22;
    for (const auto& [name, body] : parts) total += 30 + 46 + 2 * name.size() + body.size();
    out.reserve(total);
    central.reserve(46 * parts.size() + 256);
    for (const auto& [name, body] : parts) {
        uint32_t offset = static_cast<uint32_t>(out.size()), crc = Crc32(body);
        uint32_t n = static_cast<uint32_t>(body.size());
        Le(out, 0x04034b50, 4), Le(out, 20, 2), Le(out, 0, 2), Le(out, 0, 2), Le(out, 0, 4);
        Le(out, crc, 4), Le(out, n, 4), Le(out, n, 4), Le(out, static_cast<uint32_t>(name.size()), 2), Le(out, 0, 2);
        out += name;
        out += body;
        Le(central, 0x02014b50, 4), Le(central, 20, 2), Le(central, 20, 2), Le(central, 0, 2), Le(central, 0, 2);
        Le(central, 0, 4), Le(central, crc, 4), Le(central, n, 4), Le(central, n, 4);
        Le(central, static_cast<uint32_t>(name.size()), 2), Le(central, 0, 2), Le(central, 0, 2), Le(central, 0, 2);
        Le(central, 0, 2), Le(central, 0, 4), Le(central, offset, 4);
        central += name;
    }
    uint32_t centralAt = static_cast<uint32_t>(out.size());
    out += central;
    Le(out, 0x06054b50, 4), Le(out, 0, 2), Le(out, 0, 2), Le(out, static_cast<uint32_t>(parts.size()), 2);
    Le(out, static_cast<uint32_t>(parts.size()), 2), Le(out, static_cast<uint32_t>(central.size()), 4);
    Le(out, centralAt, 4), Le(out, 0, 2);
    return out;
}

// The fixed parts of the package, built once rather than in every run.
struct FixedParts {
    std::string rootRels, workbook;
    std::string workbookRels[3];  // the sheet; and the shared strings; and the styles
    FixedParts() {
        const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
        auto relation = [&](const char* id, const char* type, const char* target) {
            return std::string("<Relationship Id=\"") + id + "\" Type=\"" + rel + type + "\" Target=\"" + target +
                   "\"/>";
        };
        auto rels = [](const std::string& body) {
            return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + body +
                   "</Relationships>";
        };
        rootRels = rels(relation("rId1", "officeDocument", "xl/workbook.xml"));
        workbook = "<workbook xmlns:r=\"" + rel.substr(0, rel.size() - 1) +
                   "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
        std::string body = relation("rId1", "worksheet", "worksheets/sheet1.xml");
        workbookRels[0] = rels(body);
        body += relation("rId2", "sharedStrings", "sharedStrings.xml");
        workbookRels[1] = rels(body);
        body += relation("rId3", "styles", "styles.xml");
        workbookRels[2] = rels(body);
    }
};

// The input as NUL-separated parts (XML holds no NUL): the sheet, then optionally the shared
// strings, the styles and the workbook; the relationships are fixed.
std::string WorkbookOfParts(std::string_view text) {
    static const FixedParts fixed;
    std::vector<std::string_view> given;
    for (size_t start = 0;;) {
        size_t end = text.find('\0', start);
        given.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos || given.size() == 4) break;
        start = end + 1;
    }
    std::vector<std::pair<std::string_view, std::string_view>> parts = {
        {"_rels/.rels", fixed.rootRels},
        {"xl/workbook.xml", given.size() > 3 ? given[3] : std::string_view(fixed.workbook)},
        {"xl/worksheets/sheet1.xml", given[0]},
    };
    if (given.size() > 1) parts.emplace_back("xl/sharedStrings.xml", given[1]);
    if (given.size() > 2) parts.emplace_back("xl/styles.xml", given[2]);
    parts.emplace_back("xl/_rels/workbook.xml.rels", fixed.workbookRels[std::min<size_t>(given.size(), 3) - 1]);
    return StoredZip(parts);
}

}  // namespace

// libzip turns each entry's date into a time with mktime(), which without TZ looks at
// /etc/localtime again on every call: a system call per part in each run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "UTC0", 1);
    return 0;
}

// The first byte picks the form: even, the rest is the workbook's bytes as they arrive; odd,
// the rest is its XML parts, packed here.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string packed;
    std::span<const uint8_t> bytes(data + 1, size - 1);
    if (data[0] & 1) {
        packed = WorkbookOfParts(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
        bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(packed.data()), packed.size());
    }
    XlsxReader::Limits limits;
    limits.maxPartBytes = uint64_t{8} << 20;
    limits.maxTotalBytes = uint64_t{8} << 20;
    XlsxReader reader;
    std::string error;
    if (!reader.OpenBytes(bytes, &error, limits)) {
        Require(!error.empty() && reader.RowCount() == 0 && reader.Cell(0, 0).empty());
        return 0;
    }
    const size_t rows = reader.RowCount();
    for (size_t r = 0; r < rows; ++r) {
        size_t columns = reader.ColumnCount(r);
        for (size_t c = 0; c < columns; ++c) {
            // Every byte is read, so a view into freed or foreign memory shows under the sanitizer.
            for (char ch : reader.Cell(r, c)) g_sink = g_sink + static_cast<unsigned char>(ch);
        }
        Require(reader.Cell(r, columns).empty());
    }
    Require(reader.ColumnCount(rows) == 0 && reader.Cell(rows, 0).empty());

    ReadExcel::Result result = ReadExcel::SelectSongData(reader);
    Require(result.ok && result.rows == rows);
    Require(result.songDatas.size() + result.skipped == (rows > 0 ? rows - 1 : 0));
    // The imported records are the sheet's data rows in order, less the skipped ones.
    size_t next = 0;
    for (size_t r = 1; r < rows && next < result.songDatas.size(); ++r)
        if (result.songDatas[next]->id == reader.Cell(r, 0)) ++next;
    Require(next == result.songDatas.size());
    // The log keeps its records; dropping them each run keeps the leak check from firing on them.
    CurrentLogger().Clear();
    return 0;
}
