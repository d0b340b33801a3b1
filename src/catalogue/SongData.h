#pragma once
#include <array>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/DateTime.h"
#include "app/Str.h"

namespace ktv {

// One song: a catalogue song or an online video. Plain data; identity is `id`.
// Text fields are interned (see Str) so 100k records fit a small TV box.
struct SongData {
    Str id;
    Str video_file;
    Str title;
    int32_t title_word_count = 0;
    Str singer;
    Str language;
    Str area;
    Str genre;
    Str mood;
    int32_t last_name_strokes = 0;
    Str singer_zhuyin_first_char;
    Str singer_pinyin_first_char;
    Str title_zhuyin_first_char;
    Str title_pinyin_first_char;
    Str sex;
    Str featuring;
    Str antiphonal;
    Str vendor;
    int32_t request_count = 0;
    Str is_new;
    Str vocal;
    Str add_date;
    DateTime add_DateTime;
    Str activity_tag1;
    int32_t volume = 0;
    Str description;
    Str file_cd;
    Str sort;
    Str rlsound;
    Str rlsound2;
    Str ch;
    Str add_no;
    Str light;
    Str newer;
    Str son1;
    Str son2;
    Str son3;
    Str ok;
    Str machine;
    Str video_length;
    Str tv;
    Str activity_tag2;
    Str activity_tag3;
    Str version;
    Str activity_tagEX;
    bool isYoutube = false;
    bool liveNow = false;

    bool SameSong(const SongData& other) const { return id == other.id; }
    friend bool operator==(const SongData& a, const SongData& b);  // every field equal
};

enum class SongFieldType : uint8_t { String, Int, Bool, DateTime };

// The 47 fields in declared order, for the text form, the save files, the import and tools.
struct SongField {
    const char* name;
    SongFieldType type;
    Str SongData::*str = nullptr;
    int32_t SongData::*i32 = nullptr;
    bool SongData::*b = nullptr;
    DateTime SongData::*dt = nullptr;
};

inline constexpr size_t kSongFieldCount = 47;
const std::array<SongField, kSongFieldCount>& SongFields();
const SongField* FindSongField(std::string_view name);

}  // namespace ktv

namespace ktv {
// Lists hold records by shared reference. Catalogue records live in one block and their
// references alias it, so a list entry keeps the catalogue alive without a per-record allocation.
using SongRef = std::shared_ptr<SongData>;
}  // namespace ktv
