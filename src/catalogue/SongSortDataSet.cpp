/*
 * Rebuilds the category list on each call, one entry per configured label. Label 0 becomes entry 1
 * of kind Language, label 1 entry 2 of kind Area.
 */
#include "catalogue/SongSortDataSet.h"

#include "app/Log.h"

namespace ktv {

std::vector<SortData>& SongSortDataSet::GetSetSortData(int) {
    rtSortdataList.clear();
    for (size_t i = 0; i < sortString.size(); ++i) {
        auto type = static_cast<SortType>(int32_t(i + 1));
        Debug::Log(SortTypeName(type));
        rtSortdataList.push_back(SortData{int32_t(i + 1), type, Str(), Str(sortString[i]), Str(), false});
    }
    return rtSortdataList;
}

}  // namespace ktv
