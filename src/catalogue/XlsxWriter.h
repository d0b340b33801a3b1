#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ktv {

// Writes a minimal one-sheet .xlsx workbook that spreadsheet programs open: the synthetic
// catalogue and generated test workbooks. Rows are turned into sheet XML as they are added,
// so a 100k-row sheet costs its XML text and the distinct strings, not a cell tree.
class XlsxWriter {
public:
    enum class CellKind : uint8_t {
        Empty,        // no cell written
        Text,         // shared string
        InlineText,   // inline string (t="inlineStr")
        Number,
        Date,         // number shown with the built-in short date format
        DateTime,     // number shown with a custom "yyyy/m/d h:mm:ss" format
        Bool,
        FormulaText,  // formula string (t="str") with a cached value
        Error,        // error value (t="e"), e.g. "#DIV/0!"
    };
    struct Cell {
        CellKind kind = CellKind::Empty;
        std::string text;   // Text, InlineText, FormulaText, Error
        double number = 0;  // Number, Date, DateTime (a serial in the workbook's date system), Bool (0/1)

        static Cell Text(std::string s) { return {CellKind::Text, std::move(s), 0}; }
        static Cell Inline(std::string s) { return {CellKind::InlineText, std::move(s), 0}; }
        static Cell Number(double v) { return {CellKind::Number, {}, v}; }
        static Cell Date(double serial) { return {CellKind::Date, {}, serial}; }
        static Cell DateTime(double serial) { return {CellKind::DateTime, {}, serial}; }
        static Cell Bool(bool v) { return {CellKind::Bool, {}, v ? 1.0 : 0.0}; }
        static Cell Formula(std::string cached) { return {CellKind::FormulaText, std::move(cached), 0}; }
        static Cell Error(std::string code) { return {CellKind::Error, std::move(code), 0}; }
    };
    struct Part {
        std::string name;
        std::string data;
    };

    std::string sheetName = "Sheet1";
    bool date1904 = false;
    int compressionLevel = 6;  // deflate level 1-9

    void AddRow(const std::vector<Cell>& cells);
    // A row of text cells; empty texts are left out as a spreadsheet program leaves them out.
    void AddTextRow(const std::vector<std::string>& texts);
    size_t RowCount() const { return m_rows; }

    // Writes the workbook to a temporary file renamed over path, so a failure leaves no half file.
    bool Save(const std::string& path, std::string* error) const;

    // Writes a zip of exactly these parts (same temporary-file rule); tests craft unusual
    // workbooks with it.
    static bool WriteParts(const std::string& path, const std::vector<Part>& parts, std::string* error,
                           int compressionLevel = 6);

private:
    uint32_t SharedIndex(const std::string& text);

    std::string m_sheetData;
    std::unordered_map<std::string, uint32_t> m_sharedIds;
    std::vector<const std::string*> m_shared;  // keys of m_sharedIds in index order
    size_t m_sharedRefs = 0;
    size_t m_rows = 0;
    size_t m_maxColumns = 0;
};

}  // namespace ktv
