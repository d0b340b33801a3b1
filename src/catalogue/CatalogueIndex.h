#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/CatalogueImage.h"
#include "catalogue/SongData.h"

namespace ktv {

class SongDictionary;

// What the catalogue queries need, worked out once: every order and grouping that does not
// depend on the request counts, the initials keys, the texts searched, and the two ranked
// lists kept as top lists that a count change edits. Songs are named by catalogue index
// (their position in load order). The parts are the sections of an asset file
// (CatalogueSection): built here from records, or read straight from an opened file, where
// each is checked when first read (CatalogueDamaged when it fails).
class CatalogueIndex {
public:
    enum Field { kSinger, kLanguage, kArea, kMood, kTag, kSex, kFieldCount };
    enum Initials { kTitlePinyin, kTitleZhuyin, kSingerPinyin, kSingerZhuyin, kInitialsCount };

    // Indexes the songs as they are now; dates[i] is song i's add_DateTime (null: the records'
    // own). The songs must outlive the index.
    CatalogueIndex(const std::vector<SongRef>& songs, const std::vector<DateTime>* dates = nullptr);
    // The index of an opened asset's loaded records.
    explicit CatalogueIndex(std::shared_ptr<CatalogueImage> image);

    size_t size() const { return m_size; }
    const SongRef& Song(uint32_t index) const {
        if (!m_image) return (*m_songs)[index];
        if (index >= m_size) throw CatalogueDamaged("catalogue index: song out of range");
        return m_image->Record(index);
    }

    // Every song's reference side by side, or null while an opened file's records are not all
    // built yet (then Song builds each on first use).
    const SongRef* Songs() const { return m_image ? m_image->AllLoaded() : m_songs->data(); }

    // The distinct values of one field in first-appearance order, and per value its songs
    // newest first (equal dates in catalogue order); the sex field has no song lists.
    size_t GroupCount(Field field) const { return Arr(kSecGroupValues + field).size(); }
    Str GroupValue(Field field, uint32_t group) const {
        const auto values = Arr(kSecGroupValues + field);
        if (group >= values.size()) throw CatalogueDamaged("catalogue index: group out of range");
        return Text(values[group]);
    }
    std::optional<uint32_t> FindGroup(Field field, std::string_view text) const;
    std::span<const uint32_t> GroupSongs(Field field, uint32_t group) const;
    std::span<const uint32_t> SingerOfSong() const { return Arr(kSecSingerOfSong); }
    // Singer groups of one sex group, in the order of each singer's first song of that sex.
    std::span<const uint32_t> SingersOfSex(uint32_t sexGroup) const;
    // Every song, newest first; equal dates in catalogue order.
    std::span<const uint32_t> DateOrder() const { return Arr(kSecDateOrder); }
    // Activity-tag groups except the empty one, ascending by the tag under the zh-TW collation;
    // equal tags keep first-appearance order.
    std::span<const uint32_t> TagOrder() const { return Arr(kSecTagOrder); }

    // Catalogue indices, ascending, of the songs whose initials begin with prefix (bytes).
    void PrefixMatches(Initials which, std::string_view prefix, std::vector<uint32_t>& out) const;
    // The initials keys that begin with prefix: keys [lo, hi) in byte order, whose songs are
    // PrefixSongs(which)[first .. last) (each key's songs in catalogue order).
    struct KeyRange {
        uint32_t lo = 0, hi = 0, first = 0, last = 0;
        size_t count() const { return last - first; }
    };
    KeyRange PrefixRange(Initials which, std::string_view prefix) const;
    const uint32_t* PrefixSongs(Initials which) const { return Arr(kSecKeySongs + which).data(); }
    // Per song, the position of its initials among the keys in byte order.
    const uint32_t* KeyOfSong(Initials which) const { return Arr(kSecKeyOfSong + which).data(); }

    // Catalogue indices, ascending, of the songs whose title (or singer) contains text.
    void SubstringMatches(bool inSinger, std::string_view text, std::vector<uint32_t>& out) const;
    // Resumable title search: the next song (ascending) whose title contains text (not empty).
    struct TextCursor {
        size_t pos = 0;
        size_t i = 0;
    };
    bool NextTitleMatch(std::string_view text, TextCursor& cursor, uint32_t& song) const;
    // The songs [begin, end) (distinct catalogue indices) in ascending order.
    void SongsInOrder(const uint32_t* begin, const uint32_t* end, std::vector<uint32_t>& out) const;
    // Distinct singers among the given songs (ascending indices), in first-appearance order.
    void DistinctSingers(const std::vector<uint32_t>& songs, std::vector<uint32_t>& singerGroups) const;

    // The record's request_count changed.
    void CountChanged(uint32_t index, int32_t count);
    // The best `cap` songs by count (equal counts in catalogue order), and by date then count.
    // Both are kept as a slightly longer exact top list that a count change edits in place.
    std::span<const uint32_t> TopByCount(size_t cap);
    std::span<const uint32_t> TopByDateAndCount(size_t cap);

    // A section's bytes as the asset file stores them, text entries still as this run's Str
    // handles (the writer renumbers them). Built indexes only.
    std::span<const uint8_t> SectionBytes(uint32_t section);
    // The length of the kept top lists (the writer stores them at this length).
    static size_t TierKeep(size_t cap);

private:
    struct Built;
    // An exact top list: every song outside it ranks below its last entry.
    struct RankTier {
        std::vector<uint32_t> list;  // best first
        size_t capacity = 0;
        bool stale = true;
        void Rebuild(size_t keep, const std::function<void(size_t, std::vector<uint32_t>&)>& top);
        template <typename Order>
        void Changed(uint32_t song, size_t songCount, Order better);
    };

    std::span<const uint32_t> Arr(uint32_t section) const {
        if (m_image) return m_image->Array<uint32_t>(section);
        return std::span<const uint32_t>(reinterpret_cast<const uint32_t*>(m_own[section].data()), m_own[section].size() / 4);
    }
    std::string_view Chars(uint32_t section) const;
    Str Text(uint32_t id) const { return m_image ? m_image->Text(id) : Str::FromHandle(id); }
    void Publish(Built& b);
    void EnsureTiers();
    const int32_t* Counts() const { return m_countsOwned.empty() ? m_countsRead : m_countsOwned.data(); }
    void ScanTopByCount(size_t cap, std::vector<uint32_t>& out) const;
    void ScanTopByDateAndCount(size_t cap, std::vector<uint32_t>& out) const;
    // Indices of the texts that contain text (not empty), ascending.
    static void FindInTexts(std::string_view buffer, std::span<const uint32_t> start, std::string_view text,
                            std::vector<uint32_t>& out);

    bool Better(uint32_t a, uint32_t b) const {
        const int32_t* c = Counts();
        return c[a] > c[b] || (c[a] == c[b] && a < b);
    }
    bool BetterNew(uint32_t a, uint32_t b) const {
        if (m_dateRank[a] != m_dateRank[b]) return m_dateRank[a] < m_dateRank[b];
        return Better(a, b);
    }

    std::shared_ptr<CatalogueImage> m_image;   // an opened asset, or
    const std::vector<SongRef>* m_songs = nullptr;  // the records indexed here
    std::array<std::vector<uint8_t>, kCatalogueSectionCount> m_own;
    size_t m_size = 0;
    const int32_t* m_countsRead = nullptr;  // the counts as loaded, until one changes:
    std::vector<int32_t> m_countsOwned;
    const uint32_t* m_dateRank = nullptr;  // per song: 0 for the newest date, 1 for the next...
    bool m_tiersLoaded = false;
    RankTier m_byCount;
    RankTier m_byDateAndCount;
    mutable std::vector<uint64_t> m_bits;     // scratch of SongsInOrder
    mutable std::vector<uint32_t> m_matched;  // scratch of the singer search
    mutable std::vector<uint32_t> m_stamp;    // scratch of DistinctSingers
    mutable uint32_t m_stampGen = 0;
};

}  // namespace ktv
