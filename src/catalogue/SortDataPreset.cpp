/*
 * Returns the stored list by reference, ignoring the index and building nothing.
 */
#include "catalogue/SortDataPreset.h"

namespace ktv {

std::vector<SortData>& SortDataPreset::GetSetSortData(int) { return rtSortdataList; }

}  // namespace ktv
