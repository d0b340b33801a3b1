#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/BookHolderSong.h"
#include "catalogue/SongData.h"
#include "catalogue/SortData.h"

namespace ktv {
// Readable failure messages for lists of entries.
inline void PrintTo(const SortData& d, std::ostream* os) {
    *os << "{" << d.index << ", " << SortTypeName(d.sortType) << ", " << d.sortString.view() << ", "
        << d.targetValue.view() << ", " << d.sortPicturePath.view() << (d.SkipSubPanel ? ", skip" : "") << "}";
}
}  // namespace ktv

namespace ktv::test {

// A record with the named fields set from text (ints and bools parsed), e.g.
// MakeSong({{"id", "1"}, {"title", "愛"}, {"request_count", "3"}}).
inline SongRef MakeSong(std::initializer_list<std::pair<const char*, std::string>> fields) {
    auto song = std::make_shared<SongData>();
    song->add_date = "2025/2/25";
    for (const auto& [name, value] : fields) {
        const SongField* f = FindSongField(name);
        if (!f) throw std::invalid_argument(std::string("no song field ") + name);
        switch (f->type) {
            case SongFieldType::String: (*song).*f->str = Str(value); break;
            case SongFieldType::Int: (*song).*f->i32 = std::stoi(value); break;
            case SongFieldType::Bool: (*song).*f->b = value == "true"; break;
            case SongFieldType::DateTime: throw std::invalid_argument("add_DateTime is computed at load");
        }
    }
    return song;
}

inline BookHolderSong MakeAsset(std::vector<SongRef> songs) { return BookHolderSong{std::move(songs)}; }

// A catalogue built to hit ties everywhere: few distinct dates, counts, languages, moods,
// tags, singers and sexes, initials from a small alphabet (so prefixes are shared), and titles
// and singer names drawn from a few syllables (so substrings recur, sometimes in both).
inline BookHolderSong TieCatalogue(size_t count, uint64_t seed) {
    uint64_t state = seed * 0x9e3779b97f4a7c15ull + 1;
    auto next = [&state](uint64_t bound) {
        state += 0x9e3779b97f4a7c15ull;  // splitmix64
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return (z ^ (z >> 31)) % bound;
    };
    static const char* dates[] = {"2025/2/25", "2024/12/1", "2025/02/25", "2023/7/7 下午 03:04:05", "2025/2/25 上午 12:00:00", "2010/1/1"};
    static const char* languages[] = {"國語", "台語", "英語", ""};
    static const char* areas[] = {"台灣", "香港", "歐美"};
    static const char* moods[] = {"無", "快樂", "悲傷", ""};
    static const char* tags[] = {"", "", "", "超級星光大道", "中國好聲音", "Idol", "idol", "聲林之王", "B", "A"};
    static const char* sexes[] = {"男歌星", "女歌星", "歐美歌星", "日韓歌星", "團體", "其他"};
    static const char* syllables[] = {"愛", "你", "我", "心", "ab", "Ab", "的"};
    static const char* latin = "abcAB1_";
    static const char* zhuyin[] = {"ㄅ", "ㄆ", "ㄇ", "ㄞ", " "};
    auto initials = [&](bool pinyin) {
        std::string s;
        size_t len = next(4);  // empty initials happen too
        for (size_t i = 0; i < len; ++i) s += pinyin ? std::string(1, latin[next(7)]) : zhuyin[next(5)];
        return s;
    };
    auto words = [&](size_t maxLen) {
        std::string s;
        size_t len = next(maxLen) + 1;
        for (size_t i = 0; i < len; ++i) s += syllables[next(7)];
        return s;
    };
    BookHolderSong asset;
    for (size_t i = 0; i < count; ++i) {
        auto song = std::make_shared<SongData>();
        song->id = std::to_string(i);  // decimal, as request counts name songs
        song->title = words(3);
        song->singer = "歌手" + std::to_string(next(25)) + (next(5) == 0 ? words(2) : std::string());
        song->language = languages[next(4)];
        song->area = areas[next(3)];
        song->mood = moods[next(4)];
        song->activity_tag1 = tags[next(10)];
        song->sex = sexes[next(6)];
        song->add_date = dates[next(6)];
        song->request_count = int32_t(next(5)) * (next(10) == 0 ? 1000 : 1);
        song->title_pinyin_first_char = initials(true);
        song->title_zhuyin_first_char = initials(false);
        song->singer_pinyin_first_char = initials(true);
        song->singer_zhuyin_first_char = initials(false);
        song->video_file = song->id.str() + ".mp4";
        song->description = next(2) ? "A" : "";
        song->volume = int32_t(next(3)) - 1;
        song->isYoutube = next(7) == 0;
        song->liveNow = next(11) == 0;
        asset.songDatas.push_back(std::move(song));
    }
    return asset;
}

}  // namespace ktv::test
