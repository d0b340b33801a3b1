#pragma once
#include <string>
#include <vector>

#include "catalogue/SortData.h"

namespace ktv {

// A screen's fixed top-level choices: configured labels and the list built from them.
class SortDataPreset {
public:
    virtual ~SortDataPreset() = default;
    // The base has no choices of its own: its list is returned as it is.
    virtual std::vector<SortData>& GetSetSortData(int targetIndex);

    std::vector<std::string> sortString;
    std::vector<SortData> rtSortdataList;
};

}  // namespace ktv
