#pragma once
#include "catalogue/SortDataPreset.h"

namespace ktv {

// Song-category choices: position i opens the category kind whose value is i + 1 (Language,
// Area, Mood, Tallent, SingerType); the configured strings are only the labels.
class SongSortDataSet : public SortDataPreset {
public:
    std::vector<SortData>& GetSetSortData(int targetIndex) override;  // targetIndex is not used
};

}  // namespace ktv
