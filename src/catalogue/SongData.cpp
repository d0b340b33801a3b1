/*
 * Describes the record's fields in one table of names, types and member pointers, which lookup by
 * name and full equality both walk instead of naming fields. A field left out of the table is
 * invisible to both.
 */
#include "catalogue/SongData.h"

namespace ktv {

namespace {
// Each macro sets the one member pointer that fits its type and leaves the other three null, so
// readers must switch on type before dereferencing.
#define KTV_S(f) SongField{#f, SongFieldType::String, &SongData::f, nullptr, nullptr, nullptr}
#define KTV_I(f) SongField{#f, SongFieldType::Int, nullptr, &SongData::f, nullptr, nullptr}
#define KTV_B(f) SongField{#f, SongFieldType::Bool, nullptr, nullptr, &SongData::f, nullptr}
#define KTV_D(f) SongField{#f, SongFieldType::DateTime, nullptr, nullptr, nullptr, &SongData::f}
// Entries follow the declaration order of SongData, because readers go by position as well as by
// name. A 48th entry does not compile until kSongFieldCount is raised.
const std::array<SongField, kSongFieldCount> kFields = {
    KTV_S(id), KTV_S(video_file), KTV_S(title), KTV_I(title_word_count), KTV_S(singer),
    KTV_S(language), KTV_S(area), KTV_S(genre), KTV_S(mood), KTV_I(last_name_strokes),
    KTV_S(singer_zhuyin_first_char), KTV_S(singer_pinyin_first_char), KTV_S(title_zhuyin_first_char),
    KTV_S(title_pinyin_first_char), KTV_S(sex), KTV_S(featuring), KTV_S(antiphonal), KTV_S(vendor),
    KTV_I(request_count), KTV_S(is_new), KTV_S(vocal), KTV_S(add_date), KTV_D(add_DateTime),
    KTV_S(activity_tag1), KTV_I(volume), KTV_S(description), KTV_S(file_cd), KTV_S(sort),
    KTV_S(rlsound), KTV_S(rlsound2), KTV_S(ch), KTV_S(add_no), KTV_S(light), KTV_S(newer),
    KTV_S(son1), KTV_S(son2), KTV_S(son3), KTV_S(ok), KTV_S(machine), KTV_S(video_length),
    KTV_S(tv), KTV_S(activity_tag2), KTV_S(activity_tag3), KTV_S(version), KTV_S(activity_tagEX),
    KTV_B(isYoutube), KTV_B(liveNow),
};
#undef KTV_S
#undef KTV_I
#undef KTV_B
#undef KTV_D
}  // namespace

const std::array<SongField, kSongFieldCount>& SongFields() { return kFields; }

const SongField* FindSongField(std::string_view name) {
    for (const SongField& f : kFields)
        if (name == f.name) return &f;
    return nullptr;
}

// add_DateTime counts too, so a loaded record can differ from its own JSON copy, where it stays
// zero.
bool operator==(const SongData& a, const SongData& b) {
    for (const SongField& f : kFields) {
        switch (f.type) {
            case SongFieldType::String: if (!(a.*f.str == b.*f.str)) return false; break;
            case SongFieldType::Int: if (a.*f.i32 != b.*f.i32) return false; break;
            case SongFieldType::Bool: if (a.*f.b != b.*f.b) return false; break;
            case SongFieldType::DateTime: if (!(a.*f.dt == b.*f.dt)) return false; break;
        }
    }
    return true;
}

}  // namespace ktv
