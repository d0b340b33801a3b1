#pragma once
#include "catalogue/SortDataPreset.h"

namespace ktv {

// Singer-category choices: each configured string is a `sex` value; choosing one lists that
// category's singers (SongDataManager::GetSingerData(targetValue)).
class SingerSortDataSet : public SortDataPreset {
public:
    std::vector<SortData>& GetSetSortData(int targetIndex) override;  // targetIndex is not used
};

}  // namespace ktv
