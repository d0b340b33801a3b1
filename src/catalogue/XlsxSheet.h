#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ktv {

// A worksheet's cells as texts, read from the shared strings and sheet parts with the
// streaming XmlScanner, so a 100k-row sheet costs little more memory than its texts. A cell
// of a shared string keeps a reference into the decoded shared strings, not a copy.
class XlsxSheet {
public:
    void Clear();

    // Decodes the shared strings part. Read before the sheet that refers to them.
    bool ReadSharedStrings(std::string_view xml, std::string* error);
    // Reads the sheet part's cells. dateStyle says, per cellXfs index, whether the style's
    // number format shows a date; date1904 picks the workbook's date system.
    bool ReadCells(std::string_view xml, const std::vector<bool>& dateStyle, bool date1904, std::string* error);

    size_t RowCount() const { return m_rowStart.empty() ? 0 : m_rowStart.size() - 1; }
    size_t ColumnCount(size_t row) const;
    std::string_view Cell(size_t row, size_t column) const;

    // "A" for 0, "AR" for 43.
    static std::string ColumnName(size_t column);

private:
    struct CellRec {
        uint32_t column;
        uint32_t size;
        uint64_t offset;  // into m_text, or into m_shared when kSharedBit is set
    };
    static constexpr uint64_t kSharedBit = uint64_t{1} << 63;

    std::string m_shared;
    std::vector<std::pair<uint64_t, uint32_t>> m_sharedIndex;  // offset, size
    std::string m_text;
    std::vector<CellRec> m_cells;
    std::vector<size_t> m_rowStart;  // RowCount() + 1 entries into m_cells
};

}  // namespace ktv
