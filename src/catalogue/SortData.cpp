/*
 * Turns a category kind into text. A value without a case falls out of the switch and is printed
 * in decimal, so 7 gives "7".
 */
#include "catalogue/SortData.h"

namespace ktv {

std::string SortTypeName(SortType type) {
    switch (type) {
        case SortType::Singer: return "Singer";
        case SortType::Language: return "Language";
        case SortType::Area: return "Area";
        case SortType::Mood: return "Mood";
        case SortType::Tallent: return "Tallent";
        case SortType::SingerType: return "SingerType";
    }
    return std::to_string(static_cast<int32_t>(type));
}

}  // namespace ktv
