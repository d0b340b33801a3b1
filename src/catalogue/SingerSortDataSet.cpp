/*
 * Turns each configured string into one singer choice numbered from 1, refilling rtSortdataList so
 * that the previous list ends.
 */
#include "catalogue/SingerSortDataSet.h"

namespace ktv {

std::vector<SortData>& SingerSortDataSet::GetSetSortData(int) {
    rtSortdataList.clear();
    const Str sex("sex");
    for (size_t i = 0; i < sortString.size(); ++i) {
        Str value(sortString[i]);
        rtSortdataList.push_back(SortData{int32_t(i + 1), SortType::Singer, sex, value, value, false});
    }
    return rtSortdataList;
}

}  // namespace ktv
