/*
 * Holds a worksheet as flat arrays and fills them from XML with a streaming scanner. A cell is a
 * record of its column plus an offset and size into a text buffer, either the sheet's own or that
 * of the shared strings, with kSharedBit in the offset telling which. m_rowStart holds the index
 * of each row's first record. ReadSharedStrings has to run before ReadCells, which resolves string
 * cells through the index it builds. Neither undoes its work on failure, so the caller must Clear
 * the sheet then.
 */
#include "catalogue/XlsxSheet.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "catalogue/OoxmlEscape.h"
#include "catalogue/XlsxDate.h"
#include "catalogue/XmlScanner.h"

namespace ktv {

namespace {

constexpr uint32_t kMaxRows = 1u << 20;      // the format's limit: 1,048,576 rows
constexpr uint32_t kMaxColumns = 1u << 14;   // and 16,384 columns (XFD)

// The whole trimmed text must be a number: "12" passes, while "12a", "-1", an empty text and an
// overflowing value fail. On failure out may already have changed ("12a" leaves 12), so callers
// must not rely on its old value.
bool ParseUint(std::string_view s, uint64_t& out) {
    while (!s.empty() && IsXmlSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsXmlSpace(s.back())) s.remove_suffix(1);
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && ec == std::errc() && ptr == s.data() + s.size();
}

bool ParseDouble(std::string_view s, double& out) {
    while (!s.empty() && IsXmlSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsXmlSpace(s.back())) s.remove_suffix(1);
    // from_chars accepts no leading plus sign.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // from_chars also reads "inf" and "nan", which are no cell numbers; isfinite refuses them.
    return !s.empty() && ec == std::errc() && ptr == s.data() + s.size() && std::isfinite(out);
}

void AppendNumber(std::string& out, double v) {
    char buf[64];
    // Whole doubles below 1e15 fit an int64_t exactly. Printing them as integers avoids the
    // exponent form to_chars picks when it is shorter: 100000 gives "100000", not "1e+05".
    if (v == std::floor(v) && std::fabs(v) < 1e15) {
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(v));
        out.append(buf, r.ptr);
        return;
    }
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

}  // namespace

size_t XlsxSheet::ColumnCount(size_t row) const {
    if (row >= RowCount()) return 0;
    size_t b = m_rowStart[row], e = m_rowStart[row + 1];
    // Records are in rising column order, so the last one gives the width: cells at columns 0 and
    // 5 make 6.
    return b == e ? 0 : m_cells[e - 1].column + size_t{1};
}

std::string_view XlsxSheet::Cell(size_t row, size_t column) const {
    if (row >= RowCount()) return {};
    size_t b = m_rowStart[row], e = m_rowStart[row + 1];
    if (b == e) return {};
    const CellRec* rec = nullptr;
    // Dense rows (the common case) hold column c at position c.
    if (b + column < e && m_cells[b + column].column == column) {
        rec = &m_cells[b + column];
    } else {
        // A row with gaps needs a search, which works because ReadCells refuses columns out of
        // order. With cells at columns 0 and 5, column 5 sits at position 1.
        auto it = std::lower_bound(m_cells.begin() + static_cast<long>(b), m_cells.begin() + static_cast<long>(e), column,
                                   [](const CellRec& c, size_t col) { return c.column < col; });
        if (it == m_cells.begin() + static_cast<long>(e) || it->column != column) return {};
        rec = &*it;
    }
    // The flag bit picks the buffer and is masked off to leave the offset. The view points into
    // that buffer, so it does not outlast a Clear or another read.
    if (rec->offset & kSharedBit) return std::string_view(m_shared).substr(rec->offset & ~kSharedBit, rec->size);
    return std::string_view(m_text).substr(rec->offset, rec->size);
}

std::string XlsxSheet::ColumnName(size_t column) {
    std::string name;
    // Column letters have no zero digit, hence n - 1 at each step. Column 43 starts with n = 44:
    // 43 % 26 = 17 is 'R', then 43 / 26 = 1 gives 'A', making "AR".
    size_t n = column + 1;
    while (n > 0) {
        name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
        n = (n - 1) / 26;
    }
    return name;
}

void XlsxSheet::Clear() {
    m_shared.clear();
    m_sharedIndex.clear();
    m_text.clear();
    m_cells.clear();
    m_rowStart.clear();
}

bool XlsxSheet::ReadSharedStrings(std::string_view xml, std::string* error) {
    XmlScanner sc(xml);
    std::string raw;
    bool inSi = false;
    // Depths of the open t and rPh elements, 0 when not open.
    size_t tDepth = 0, rPhDepth = 0;
    uint64_t siStart = 0;
    for (;;) {
        XmlScanner::Token tok = sc.Next();
        if (tok == XmlScanner::kEof) return true;
        if (tok == XmlScanner::kError) {
            *error = sc.Error();
            return false;
        }
        size_t depth = sc.Depth();
        if (tok == XmlScanner::kStart) {
            if (depth == 1 && sc.Name() != "sst") {
                *error = "not a shared strings part";
                return false;
            }
            if (depth == 2 && sc.Name() == "si") {
                inSi = true;
                siStart = m_shared.size();
            } else if (inSi && !rPhDepth && sc.Name() == "rPh") {
                // Phonetic text is a reading aid, not part of the string. While rPhDepth is set no
                // t is opened, so the text inside is dropped.
                rPhDepth = depth;
            } else if (inSi && !rPhDepth && !tDepth && sc.Name() == "t") {
                tDepth = depth;
                raw.clear();
            }
        } else if (tok == XmlScanner::kText) {
            if (tDepth && depth == tDepth && !AppendXmlText(raw, sc.Text(), sc.TextIsCData())) {
                *error = "malformed character reference in a shared string";
                return false;
            }
        } else {  // end; Depth() already counts the element as closed
            if (tDepth && depth + 1 == tDepth) {
                // Escapes are decoded once the t is complete, so one split over several text
                // tokens is still seen whole.
                AppendOoxmlString(m_shared, raw);
                tDepth = 0;
            } else if (rPhDepth && depth + 1 == rPhDepth) {
                rPhDepth = 0;
            } else if (inSi && depth + 1 == 2) {
                inSi = false;
                // An si without text gets an entry too, because cells refer to strings by
                // position. Its runs were appended back to back, so "ab" and "c" make one span of
                // size 3.
                m_sharedIndex.emplace_back(siStart, static_cast<uint32_t>(m_shared.size() - siStart));
            }
        }
    }
}

bool XlsxSheet::ReadCells(std::string_view xml, const std::vector<bool>& dateStyle, bool date1904,
                          std::string* error) {
    XmlScanner sc(xml);
    m_rowStart.clear();
    // Both reserves are rough guesses that spare reallocations; the arrays still grow as needed.
    m_text.reserve(xml.size() / 16);
    m_cells.reserve(xml.size() / 40);

    // Depths of the open elements of interest; 0 when not open.
    size_t sheetDataDepth = 0, rowDepth = 0, cellDepth = 0, vDepth = 0, isDepth = 0, tDepth = 0, rPhDepth = 0;
    // Set once the first sheetData closes, so that a second one is ignored.
    bool sheetDataDone = false;
    uint64_t rowNumber = 0;  // 1-based number of the open (or last) row
    int64_t lastColumn = -1;
    uint32_t column = 0;
    std::string_view type;
    uint64_t style = 0;
    std::string value, inlineText;

    auto cellRef = [&] { return ColumnName(column) + std::to_string(rowNumber); };
    auto fail = [&](std::string message) {
        *error = std::move(message);
        return false;
    };

    for (;;) {
        XmlScanner::Token tok = sc.Next();
        if (tok == XmlScanner::kError) return fail(sc.Error());
        if (tok == XmlScanner::kEof) break;
        size_t depth = sc.Depth();
        if (tok == XmlScanner::kStart) {
            std::string_view name = sc.Name();
            if (depth == 1) {
                if (name != "worksheet") return fail("not a worksheet");
            } else if (!sheetDataDepth) {
                if (depth == 2 && name == "sheetData" && !sheetDataDone) sheetDataDepth = depth;
            } else if (!rowDepth) {
                if (depth == sheetDataDepth + 1 && name == "row") {
                    rowDepth = depth;
                    // A row without a number follows the last one.
                    uint64_t r = rowNumber + 1;
                    if (sc.HasAttribute("r") && !ParseUint(sc.Attribute("r"), r))
                        return fail("row " + std::to_string(rowNumber + 1) + " has a malformed number");
                    // Strictly rising numbers keep m_rowStart in step with the rows, and the limit
                    // bounds how many empty rows the loop below can add.
                    if (r <= rowNumber || r > kMaxRows)
                        return fail("row number " + std::to_string(r) + " is out of order or out of range");
                    while (m_rowStart.size() + 1 < r) m_rowStart.push_back(m_cells.size());
                    // Skipped rows have just received this same start index, which makes them
                    // empty: r="5" after r="2" adds entries for rows 3 and 4, then this one for
                    // row 5.
                    m_rowStart.push_back(m_cells.size());
                    rowNumber = r;
                    lastColumn = -1;
                }
            } else if (!cellDepth) {
                if (depth == rowDepth + 1 && name == "c") {
                    cellDepth = depth;
                    column = static_cast<uint32_t>(lastColumn + 1);
                    if (sc.HasAttribute("r")) {
                        std::string_view ref = sc.Attribute("r");
                        uint64_t c = 0;
                        size_t i = 0;
                        // Letters count in base 26 with A as 1: "AR" gives 1 * 26 + 18 = 44, so
                        // column 43. A fourth letter stops the loop and is refused below.
                        while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
                            c = c * 26 + static_cast<uint64_t>((ref[i] | 0x20) - 'a' + 1);
                            if (++i > 3) break;
                        }
                        uint64_t refRow = 0;
                        // At least one letter is required, so c is 1 or more and c - 1 cannot
                        // wrap.
                        if (i == 0 || i > 3 || c > kMaxColumns || !ParseUint(ref.substr(i), refRow) || refRow != rowNumber)
                            return fail("malformed cell reference \"" + std::string(ref) + "\" in row " +
                                        std::to_string(rowNumber));
                        column = static_cast<uint32_t>(c - 1);
                    }
                    // Catches cells without a reference, which take the column after the last; a
                    // reference was already checked above.
                    if (column >= kMaxColumns) return fail("row " + std::to_string(rowNumber) + " has too many columns");
                    // ColumnCount and the search in Cell depend on strictly rising columns, so a
                    // duplicate is refused as well.
                    if (static_cast<int64_t>(column) <= lastColumn)
                        return fail("cell " + cellRef() + " is out of order");
                    type = sc.Attribute("t");
                    style = 0;
                    // ParseUint may have written part of a bad number, so the style goes back to
                    // 0.
                    if (sc.HasAttribute("s") && !ParseUint(sc.Attribute("s"), style)) style = 0;
                    value.clear();
                    inlineText.clear();
                }
            } else if (depth == cellDepth + 1 && name == "v") {
                // For a formula cell this is the stored result; the formula element itself matches
                // no branch and is passed over.
                vDepth = depth;
            } else if (depth == cellDepth + 1 && name == "is") {
                isDepth = depth;
            } else if (isDepth && !rPhDepth && name == "rPh") {
                rPhDepth = depth;
            } else if (isDepth && !rPhDepth && !tDepth && name == "t") {
                tDepth = depth;
            }
            continue;
        }
        if (tok == XmlScanner::kText) {
            // Text counts only directly inside an open v or t, so white space between elements is
            // dropped.
            std::string* into = vDepth && depth == vDepth ? &value : tDepth && depth == tDepth ? &inlineText : nullptr;
            if (into && !AppendXmlText(*into, sc.Text(), sc.TextIsCData()))
                return fail("malformed character reference in cell " + cellRef());
            continue;
        }
        // End tag: Depth() no longer counts the closed element.
        size_t closed = depth + 1;
        // Tracked elements that are open together have different depths, and closed is at least 1,
        // so an unset depth of 0 cannot match.
        if (closed == vDepth) vDepth = 0;
        else if (closed == tDepth) tDepth = 0;
        else if (closed == rPhDepth) rPhDepth = 0;
        else if (closed == isDepth) isDepth = 0;
        else if (closed == cellDepth) {
            cellDepth = 0;
            // What the branches below append starts here, and the growth of m_text gives the
            // cell's size.
            uint64_t offset = m_text.size();
            if (type == "s") {
                uint64_t index = 0;
                if (!ParseUint(value, index) || index >= m_sharedIndex.size())
                    return fail("cell " + cellRef() + " refers to a shared string that does not exist");
                // The cell points at the shared text instead of copying it, so a string used by
                // many cells is stored once.
                offset = m_sharedIndex[index].first | kSharedBit;
                m_cells.push_back({column, m_sharedIndex[index].second, offset});
            } else {
                if (type == "inlineStr") {
                    AppendOoxmlString(m_text, inlineText);
                } else if (type == "str") {
                    AppendOoxmlString(m_text, value);
                } else if (type == "b") {
                    m_text += value == "1" ? "TRUE" : value == "0" ? "FALSE" : value;
                } else if (type == "d") {
                    // AppendIsoDate appends nothing when it fails, so the raw value stands alone.
                    if (!AppendIsoDate(m_text, value)) m_text += value;
                } else if (type.empty() || type == "n") {
                    double v = 0;
                    // A cell without a value still gets a record, of size 0, and so counts towards
                    // ColumnCount.
                    if (value.empty()) {
                    } else if (!ParseDouble(value, v)) {
                        m_text += value;
                    } else if (!(style < dateStyle.size() && dateStyle[style] &&
                                 AppendSerialDate(m_text, v, date1904))) {
                        // Reached for a style that is no date or lies outside the table, and for a
                        // serial such as -1 that AppendSerialDate refuses without appending
                        // anything.
                        AppendNumber(m_text, v);
                    }
                } else {  // "e" and anything newer: the value as written
                    m_text += value;
                }
                m_cells.push_back({column, static_cast<uint32_t>(m_text.size() - offset), offset});
            }
            lastColumn = column;
        } else if (closed == rowDepth) {
            rowDepth = 0;
        } else if (closed == sheetDataDepth) {
            sheetDataDepth = 0;
            sheetDataDone = true;
        }
    }
    // The closing entry ends the last row: ColumnCount and Cell read m_rowStart[row + 1] as a
    // row's end.
    m_rowStart.push_back(m_cells.size());
    return true;
}

}  // namespace ktv
