#pragma once
#include <vector>

namespace ktv {

class Selectable;

// One control of a grid of rows: where it starts and how many columns it spans.
struct GridCell {
    Selectable* control;
    int column;
    int span = 1;
};

// Links a grid's controls to their neighbours: left and right within a row, up and down to
// the control of the row above or below that covers the same first column (else the nearest
// one before it). The ends have no link, so the focus stays put there.
void LinkGrid(const std::vector<std::vector<GridCell>>& rows);

}  // namespace ktv
