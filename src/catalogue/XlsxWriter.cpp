/*
 * Builds a one-sheet .xlsx workbook in memory and writes it as a zip. AddRow turns each row into
 * sheet XML at once and appends it to m_sheetData, while SharedIndex collects the distinct shared
 * strings and counts their uses. Save wraps that text and those strings in the package's XML
 * parts, whose relationship ids, style numbers and string indexes must agree with what the rows
 * already contain. WriteParts then packs the parts into a temporary file and renames it over the
 * target. Save changes no member, so rows can still be added afterwards and the workbook saved
 * again.
 */
#include "catalogue/XlsxWriter.h"

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <random>

namespace ktv {

namespace {

// Works in base 26 without a zero digit, which is why each step subtracts 1 before dividing.
// Column 43 starts as c = 44: 43 % 26 = 17 gives 'R', c becomes 43 / 26 = 1, which gives 'A', and
// then c is 0. The letters come out last first, so they are copied back in reverse as "AR". Eight
// letters reach past 200 billion columns.
void AppendColumnName(std::string& out, size_t column) {
    char buf[8];
    size_t n = 0;
    for (size_t c = column + 1; c > 0; c = (c - 1) / 26) buf[n++] = static_cast<char>('A' + (c - 1) % 26);
    while (n > 0) out += buf[--n];
}

// The largest 64-bit value has 20 digits, so to_chars cannot run out of room here and its error
// code needs no check.
void AppendUint(std::string& out, uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// to_chars ignores the locale, so the decimal separator is a point whatever the user's settings,
// as the sheet XML requires.
void AppendDouble(std::string& out, double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);  // shortest text that reads back the same
    out.append(buf, r.ptr);
}

// Character data for an element. Characters XML 1.0 cannot carry, and a literal "_x" that a
// reader would take for an escape, are written as the format's "_xHHHH_" escapes.
void AppendEscapedText(std::string& out, std::string_view s) {
    // Works byte by byte. Bytes of 0x80 and above pass through unchanged, so UTF-8 text stays
    // intact.
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            // An XML parser turns a raw carriage return into a line feed, so it is written as a
            // character reference to survive reading.
            case '\r': out += "&#13;"; break;
            case '\t':
            case '\n': out += static_cast<char>(c); break;
            case '_':
                // The escape stands for the underscore alone and the 'x' follows as usual. A
                // literal "_x0041_" becomes "_x005F_x0041_", which decodes back to "_x0041_" and
                // not to "A".
                if (i + 1 < s.size() && s[i + 1] == 'x') out += "_x005F_";
                else out += '_';
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    // The escape is seven characters, such as "_x0001_" for byte 1, and with the
                    // terminator it fills buf exactly.
                    std::snprintf(buf, sizeof buf, "_x%04X_", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
}

// Looks at the two ends only. Without xml:space="preserve" a spreadsheet program may trim white
// space there, so " a" would come back as "a".
bool NeedsPreserve(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    return !s.empty() && (space(s.front()) || space(s.back()));
}

void AppendT(std::string& out, std::string_view s) {
    out += NeedsPreserve(s) ? "<t xml:space=\"preserve\">" : "<t>";
    AppendEscapedText(out, s);
    out += "</t>";
}

constexpr const char* kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

}  // namespace

// Gives equal texts one index, numbered in order of first use. Adding "A", "B", "A" returns 0, 1,
// 0 and leaves m_sharedRefs at 3 with two strings in m_shared. The new index is m_shared's size
// before the push, so the map and the vector must grow together.
uint32_t XlsxWriter::SharedIndex(const std::string& text) {
    ++m_sharedRefs;
    auto [it, added] = m_sharedIds.try_emplace(text, static_cast<uint32_t>(m_shared.size()));
    if (added) m_shared.push_back(&it->first);  // node-based map: the key's address is stable
    return it->second;
}

// Appends one finished row element to m_sheetData, so a row cannot be changed once added. The row
// number is counted from 1 and rises even when cells is empty or holds only Empty cells, which
// keeps a blank row's place in the sheet.
void XlsxWriter::AddRow(const std::vector<Cell>& cells) {
    ++m_rows;
    std::string rowNumber;
    AppendUint(rowNumber, m_rows);
    m_sheetData += "<row r=\"";
    m_sheetData += rowNumber;
    m_sheetData += "\">";
    for (size_t col = 0; col < cells.size(); ++col) {
        const Cell& c = cells[col];
        // A skipped cell leaves a gap but shifts nothing, since each written cell carries its own
        // reference. Trailing Empty cells do not widen m_maxColumns either.
        if (c.kind == CellKind::Empty) continue;
        m_maxColumns = std::max(m_maxColumns, col + 1);
        m_sheetData += "<c r=\"";
        AppendColumnName(m_sheetData, col);
        m_sheetData += rowNumber;
        m_sheetData += '"';
        // The start tag is still open here, so each kind first adds its own attributes and then
        // the closing '>'. A Text cell in column 0 of row 2 with shared index 5 ends up as <c
        // r="A2" t="s"><v>5</v></c>.
        switch (c.kind) {
            case CellKind::Text:
                m_sheetData += " t=\"s\"><v>";
                AppendUint(m_sheetData, SharedIndex(c.text));
                m_sheetData += "</v></c>";
                break;
            case CellKind::InlineText:
                m_sheetData += " t=\"inlineStr\"><is>";
                AppendT(m_sheetData, c.text);
                m_sheetData += "</is></c>";
                break;
            case CellKind::Number:
            case CellKind::Date:
            case CellKind::DateTime:
                // The s values are positions in the cellXfs list that Save writes: 1 is the short
                // date and 2 the date with time. Reordering that list would change how these cells
                // are shown. A plain Number has no s and takes style 0.
                if (c.kind == CellKind::Date) m_sheetData += " s=\"1\"";
                if (c.kind == CellKind::DateTime) m_sheetData += " s=\"2\"";
                m_sheetData += "><v>";
                AppendDouble(m_sheetData, c.number);
                m_sheetData += "</v></c>";
                break;
            case CellKind::Bool:
                m_sheetData += c.number != 0 ? " t=\"b\"><v>1</v></c>" : " t=\"b\"><v>0</v></c>";
                break;
            case CellKind::FormulaText:
                // The formula repeats the cached text, so a program that recalculates shows the same.
                m_sheetData += " t=\"str\"><f>";
                {
                    // Two escapings apply, and the order matters. The formula syntax doubles each
                    // quote inside a string literal, then the whole literal is escaped for XML.
                    // The text 5" becomes the formula "5""" and is written with every quote as
                    // &quot;.
                    std::string formula = "\"";
                    for (char ch : c.text) formula += ch == '"' ? std::string("\"\"") : std::string(1, ch);
                    formula += '"';
                    AppendEscapedText(m_sheetData, formula);
                }
                m_sheetData += "</f><v>";
                AppendEscapedText(m_sheetData, c.text);
                m_sheetData += "</v></c>";
                break;
            case CellKind::Error:
                m_sheetData += " t=\"e\"><v>";
                AppendEscapedText(m_sheetData, c.text);
                m_sheetData += "</v></c>";
                break;
            // Not reached, because Empty cells were skipped before the switch.
            case CellKind::Empty:
                break;
        }
    }
    m_sheetData += "</row>";
}

// Empty texts keep their default Empty cell, so the texts after them stay in their own columns:
// {"a", "", "c"} fills A and C.
void XlsxWriter::AddTextRow(const std::vector<std::string>& texts) {
    std::vector<Cell> cells(texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        if (!texts[i].empty()) cells[i] = Cell::Text(texts[i]);
    AddRow(cells);
}

// Builds all the parts before touching the disk. The part names, content types and relationship
// targets refer to each other, so renaming a part means changing it in each of these places.
bool XlsxWriter::Save(const std::string& path, std::string* error) const {
    std::vector<Part> parts;
    // Each part needs a content type. The .rels files get theirs by extension, while the four
    // parts under xl/ are named one by one because the plain xml default does not say what they
    // are.
    parts.push_back({"[Content_Types].xml",
                     std::string(kXmlHead) +
                         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                         "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                         "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
                         "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
                         "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
                         "</Types>"});
    parts.push_back({"_rels/.rels",
                     std::string(kXmlHead) +
                         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                         "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
                         "</Relationships>"});
    // The local name hides the member, hence the this-> below. The name goes into a quoted
    // attribute, so its quotes must be escaped as well.
    std::string sheetName;
    AppendEscapedText(sheetName, this->sheetName);
    // date1904 only tells the reader how to count serials. The numbers in the rows are written as
    // given, so callers must already have made them for the chosen date system.
    parts.push_back({"xl/workbook.xml", std::string(kXmlHead) + "<workbook xmlns=\"" + kMainNs + "\" xmlns:r=\"" + kRelNs +
                                            "\">" + (date1904 ? "<workbookPr date1904=\"1\"/>" : "<workbookPr/>") +
                                            "<sheets><sheet name=\"" + sheetName +
                                            "\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"});
    // The sheet element in the workbook part refers to rId1, so that id must stay with the
    // worksheet. The targets are relative to the xl folder.
    parts.push_back({"xl/_rels/workbook.xml.rels",
                     std::string(kXmlHead) +
                         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                         "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                         "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
                         "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>"
                         "</Relationships>"});
    // Style 0 general, 1 the built-in short date (14), 2 a date with time of day.
    parts.push_back({"xl/styles.xml",
                     std::string(kXmlHead) + "<styleSheet xmlns=\"" + kMainNs +
                         "\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"yyyy/m/d h:mm:ss\"/></numFmts>"
                         "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
                         "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill></fills>"
                         "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
                         "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
                         "<cellXfs count=\"3\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
                         "<xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
                         "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/></cellXfs>"
                         "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
                         "</styleSheet>"});
    std::string sheet = std::string(kXmlHead) + "<worksheet xmlns=\"" + kMainNs + "\" xmlns:r=\"" + kRelNs + "\">";
    // The range runs from A1 to the widest written column and the last row: 3 rows with cells up
    // to column B give "A1:B3". It is left out when no cell was written, since m_maxColumns - 1
    // would then wrap around.
    if (m_rows > 0 && m_maxColumns > 0) {
        sheet += "<dimension ref=\"A1:";
        AppendColumnName(sheet, m_maxColumns - 1);
        AppendUint(sheet, m_rows);
        sheet += "\"/>";
    }
    // Makes room for the rows and the closing tags in one allocation, so the large text is not
    // moved again while it is appended.
    sheet.reserve(sheet.size() + m_sheetData.size() + 64);
    sheet += "<sheetData>";
    sheet += m_sheetData;
    sheet += "</sheetData></worksheet>";
    parts.push_back({"xl/worksheets/sheet1.xml", std::move(sheet)});
    // count is the number of cells that refer to shared strings, repeats included, and uniqueCount
    // is the number of distinct strings.
    std::string sst = std::string(kXmlHead) + "<sst xmlns=\"" + kMainNs + "\" count=\"" + std::to_string(m_sharedRefs) +
                      "\" uniqueCount=\"" + std::to_string(m_shared.size()) + "\">";
    // Cells refer to these strings by position, so they must be written in m_shared's order and
    // not in the map's.
    for (const std::string* s : m_shared) {
        sst += "<si>";
        AppendT(sst, *s);
        sst += "</si>";
    }
    sst += "</sst>";
    parts.push_back({"xl/sharedStrings.xml", std::move(sst)});
    return WriteParts(path, parts, error, compressionLevel);
}

// Returns true once the finished archive stands at path. Each failure returns false with a message
// in error.
bool XlsxWriter::WriteParts(const std::string& path, const std::vector<Part>& parts, std::string* error,
                            int compressionLevel) {
    std::string scratch;
    // Lets the code below write messages without checking for a null pointer.
    if (!error) error = &scratch;
    std::random_device rd;
    // The temporary file sits beside the target, so the final rename stays within one directory
    // and need not copy data between file systems.
    std::string tmp = path + ".tmp" + std::to_string(rd() % 1000000);
    int zerr = 0;
    zip_t* z = zip_open(tmp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
    if (!z) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, zerr);
        *error = "cannot create " + tmp + ": " + zip_error_strerror(&ze);
        zip_error_fini(&ze);
        return false;
    }
    // The message is built first because it reads z, which zip_discard frees. The file is removed
    // after that, once libzip has let go of it, and a failed removal is ignored.
    auto fail = [&](const std::string& what) {
        *error = what + ": " + zip_strerror(z);
        zip_discard(z);
        std::error_code ec;
        std::filesystem::remove(tmp, ec);
        return false;
    };
    for (const Part& p : parts) {
        // The buffers outlive zip_close, which is where libzip reads them.
        zip_source_t* src = zip_source_buffer(z, p.data.data(), p.data.size(), 0);
        if (!src) return fail("cannot add " + p.name);
        // With ZIP_FL_OVERWRITE a part whose name was already added replaces the earlier one, and
        // no second entry appears.
        zip_int64_t idx = zip_file_add(z, p.name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        if (idx < 0) {
            // The archive takes over the source only when the add succeeds, so after a failure it
            // must be freed here.
            zip_source_free(src);
            return fail("cannot add " + p.name);
        }
        // Levels out of range are clamped, so 0 becomes 1 and 12 becomes 9.
        if (zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE,
                                     static_cast<zip_uint32_t>(std::clamp(compressionLevel, 1, 9))) != 0)
            return fail("cannot compress " + p.name);
    }
    // Compression and writing happen here, so a full disk shows up at this call. A failed
    // zip_close leaves the archive open, which is why fail can still read its error and discard
    // it.
    if (zip_close(z) != 0) return fail("cannot write " + path);
    std::error_code ec;
    // Replaces an existing file at path. It must come after zip_close, when the temporary file is
    // complete.
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        *error = "cannot write " + path + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace ktv
