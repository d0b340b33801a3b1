#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogue/SongData.h"

namespace ktv {

// What the catalogue queries need, worked out once per load. The catalogue never changes
// after the load except in request_count, so every order and grouping that does not depend on
// the counts is fixed here, and the two count-dependent lists are rebuilt only after a count
// changed. Songs are named by catalogue index (their position in load order).
class CatalogueIndex {
public:
    enum Field { kSinger, kLanguage, kArea, kMood, kTag, kSex, kFieldCount };
    enum Initials { kTitlePinyin, kTitleZhuyin, kSingerPinyin, kSingerZhuyin, kInitialsCount };

    // The distinct values of one field in first-appearance order, and per value its songs
    // newest first (equal dates in catalogue order); the sex field has no song lists.
    struct Groups {
        std::vector<Str> values;
        std::vector<uint32_t> start;  // songs of value g: songs[start[g]] .. songs[start[g + 1] - 1]
        std::vector<uint32_t> songs;
        std::unordered_map<std::string_view, uint32_t> byText;
        std::vector<uint32_t> groupOfSong;  // kept for the singer field only

        std::optional<uint32_t> Find(std::string_view text) const;
    };

    // Indexes the songs as they are now; the vector must outlive the index (the manager owns both).
    explicit CatalogueIndex(const std::vector<SongRef>& songs);

    size_t size() const { return m_size; }
    const SongRef& Song(uint32_t index) const { return (*m_songs)[index]; }
    const Groups& GroupsOf(Field field) const { return m_groups[field]; }
    // Singer groups of one sex group, in the order of each singer's first song of that sex.
    const std::vector<uint32_t>& SingersOfSex(uint32_t sexGroup) const { return m_singersBySex[sexGroup]; }
    // Every song, newest first; equal dates in catalogue order.
    const std::vector<uint32_t>& DateOrder() const { return m_dateOrder; }

    // Catalogue indices, ascending, of the songs whose initials begin with prefix (bytes).
    void PrefixMatches(Initials which, std::string_view prefix, std::vector<uint32_t>& out) const;
    // The initials keys that begin with prefix: keys [lo, hi) in byte order, whose songs are
    // PrefixSongs(which)[first .. last) (each key's songs in catalogue order).
    struct KeyRange {
        uint32_t lo = 0, hi = 0, first = 0, last = 0;
        size_t count() const { return last - first; }
    };
    KeyRange PrefixRange(Initials which, std::string_view prefix) const;
    const uint32_t* PrefixSongs(Initials which) const { return m_prefixes[which].songs.data(); }
    // Per song, the position of its initials among the keys in byte order.
    const uint32_t* KeyOfSong(Initials which) const { return m_prefixes[which].keyOfSong.data(); }

    // Resumable title search: the next song (ascending) whose title contains text (not empty).
    struct TextCursor {
        size_t pos = 0;
        size_t i = 0;
    };
    bool NextTitleMatch(std::string_view text, TextCursor& cursor, uint32_t& song) const;
    // The songs [begin, end) (distinct catalogue indices) in ascending order.
    void SongsInOrder(const uint32_t* begin, const uint32_t* end, std::vector<uint32_t>& out) const;
    // Catalogue indices, ascending, of the songs whose title (or singer) contains text.
    void SubstringMatches(bool inSinger, std::string_view text, std::vector<uint32_t>& out) const;

    // Activity-tag groups except the empty one, ascending by the tag under the zh-TW collation;
    // equal tags keep first-appearance order.
    const std::vector<uint32_t>& TagOrder();
    // Distinct singers among the given songs (ascending indices), in first-appearance order.
    void DistinctSingers(const std::vector<uint32_t>& songs, std::vector<uint32_t>& singerGroups) const;

    // The record's request_count changed.
    void CountChanged(uint32_t index, int32_t count);
    // The best `cap` songs by count (equal counts in catalogue order), and by date then count.
    // Both are kept as a slightly longer exact top list that a count change edits in place.
    std::span<const uint32_t> TopByCount(size_t cap);
    std::span<const uint32_t> TopByDateAndCount(size_t cap);

private:
    struct Prefixes {
        std::vector<Str> keys;        // distinct initials texts in byte order
        std::vector<uint32_t> start;  // songs of keys[k]: songs[start[k]] .. songs[start[k + 1] - 1]
        std::vector<uint32_t> songs;  // catalogue order within one key
        std::vector<uint32_t> keyOfSong;  // per song: its key's position in keys
    };
    // An exact top list: every song outside it ranks below its last entry.
    struct RankTier {
        std::vector<uint32_t> list;  // best first
        size_t capacity = 0;
        bool stale = true;
        void Rebuild(size_t keep, const std::function<void(size_t, std::vector<uint32_t>&)>& top);
        template <typename Order>
        void Changed(uint32_t song, size_t songCount, Order better);
    };
    static size_t TierKeep(size_t cap);
    void ScanTopByCount(size_t cap, std::vector<uint32_t>& out) const;
    void ScanTopByDateAndCount(size_t cap, std::vector<uint32_t>& out) const;
    struct Texts {
        std::string buffer;           // every text followed by a NUL
        std::vector<uint32_t> start;  // text i begins at buffer[start[i]]; start[size] = buffer end
    };
    // Indices of the texts that contain text (not empty), ascending.
    static void FindInTexts(const Texts& t, std::string_view text, std::vector<uint32_t>& out);

    bool Better(uint32_t a, uint32_t b) const {
        return m_counts[a] > m_counts[b] || (m_counts[a] == m_counts[b] && a < b);
    }
    bool BetterNew(uint32_t a, uint32_t b) const {
        if (m_dateRankOfSong[a] != m_dateRankOfSong[b]) return m_dateRankOfSong[a] < m_dateRankOfSong[b];
        return Better(a, b);
    }

    const std::vector<SongRef>* m_songs;
    size_t m_size;
    std::array<Groups, kFieldCount> m_groups;
    std::vector<std::vector<uint32_t>> m_singersBySex;
    std::vector<uint32_t> m_dateOrder;
    std::vector<uint32_t> m_dateRuns;  // positions in m_dateOrder where a new date begins, then size
    std::vector<uint32_t> m_dateRankOfSong;  // per song: 0 for the newest date, 1 for the next...
    std::array<Prefixes, kInitialsCount> m_prefixes;
    Texts m_titles;       // per song
    Texts m_singerNames;  // per singer group
    std::vector<int32_t> m_counts;

    std::optional<std::vector<uint32_t>> m_tagOrder;
    RankTier m_byCount;
    RankTier m_byDateAndCount;
    mutable std::vector<uint64_t> m_bits;     // scratch of SongsInOrder
    mutable std::vector<uint32_t> m_matched;  // scratch of the singer search
    mutable std::vector<uint32_t> m_stamp;  // scratch of DistinctSingers
    mutable uint32_t m_stampGen = 0;
};

}  // namespace ktv
