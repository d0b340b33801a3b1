/*
 * Turns rows of cells into explicit links on the controls, overwriting all four directions of each
 * one.
 */
#include "ui/kit/GridLinks.h"

#include "ui/kit/Selectable.h"

namespace ktv {

namespace {
// With cells at column 0 (span 2) and column 4, column 1 is covered by the first cell, and column
// 3 falls in the gap and also yields the first. A column left of the whole row yields its front
// cell, an empty row null. Cells must be listed by ascending column for the fallback to be the
// nearest.
Selectable* Covering(const std::vector<GridCell>& row, int column) {
    Selectable* best = nullptr;
    for (const GridCell& c : row) {
        if (c.column <= column) best = c.control;
        if (c.column <= column && column < c.column + c.span) return c.control;
    }
    return best ? best : (row.empty() ? nullptr : row.front().control);
}
}  // namespace

void LinkGrid(const std::vector<std::vector<GridCell>>& rows) {
    for (size_t r = 0; r < rows.size(); ++r) {
        const auto& row = rows[r];
        for (size_t i = 0; i < row.size(); ++i) {
            Selectable* s = row[i].control;
            s->SetNavigation(Direction::Left, i > 0 ? row[i - 1].control : nullptr);
            s->SetNavigation(Direction::Right, i + 1 < row.size() ? row[i + 1].control : nullptr);
            s->SetNavigation(Direction::Up, r > 0 ? Covering(rows[r - 1], row[i].column) : nullptr);
            s->SetNavigation(Direction::Down, r + 1 < rows.size() ? Covering(rows[r + 1], row[i].column) : nullptr);
        }
    }
}

}  // namespace ktv
