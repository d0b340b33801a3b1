#pragma once
#include <cstdint>
#include <string>

#include "app/Str.h"

namespace ktv {

// The kind of a category entry; the values travel as ints.
enum class SortType : int32_t {
    Singer = 0,
    Language = 1,
    Area = 2,
    Mood = 3,
    Tallent = 4,
    SingerType = 5,
};

// The enum name ("Language"), or the number as text for a value outside the enum, as .NET
// prints an undefined enum value.
std::string SortTypeName(SortType type);

// One entry of a category list. Texts are interned like the song texts they come from, so
// rebuilding a list of thousands of singers copies handles, not strings.
struct SortData {
    int32_t index = 0;
    SortType sortType = SortType::Singer;
    Str sortString;
    Str targetValue;
    Str sortPicturePath;
    bool SkipSubPanel = false;

    friend bool operator==(const SortData&, const SortData&) = default;
};

}  // namespace ktv
