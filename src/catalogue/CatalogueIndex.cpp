#include "catalogue/CatalogueIndex.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <functional>
#include <tuple>
#include <unordered_map>

#include "app/Log.h"

namespace ktv {

namespace {

Str SongData::*FieldMember(CatalogueIndex::Field field) {
    switch (field) {
        case CatalogueIndex::kSinger: return &SongData::singer;
        case CatalogueIndex::kLanguage: return &SongData::language;
        case CatalogueIndex::kArea: return &SongData::area;
        case CatalogueIndex::kMood: return &SongData::mood;
        case CatalogueIndex::kTag: return &SongData::activity_tag1;
        default: return &SongData::sex;
    }
}

Str SongData::*InitialsMember(CatalogueIndex::Initials which) {
    switch (which) {
        case CatalogueIndex::kTitlePinyin: return &SongData::title_pinyin_first_char;
        case CatalogueIndex::kTitleZhuyin: return &SongData::title_zhuyin_first_char;
        case CatalogueIndex::kSingerPinyin: return &SongData::singer_pinyin_first_char;
        default: return &SongData::singer_zhuyin_first_char;
    }
}

// A pass that reads one field of each 200-byte record misses the cache at every song unless
// it fetches the records this far ahead.
constexpr size_t kRecordsAhead = 48;

// Numbers the distinct values of one text field of the songs in first-appearance order.
// Handles are small dense integers, so a flat table beats hashing; it is cleared after each field.
class DenseIds {
public:
    std::vector<uint32_t> Map(const std::vector<SongRef>& songs, Str SongData::*field, std::vector<Str>& values) {
        std::vector<uint32_t> ids(songs.size());
        for (size_t i = 0; i < songs.size(); ++i) {
            if (i + kRecordsAhead < songs.size()) __builtin_prefetch(&((*songs[i + kRecordsAhead]).*field));
            const Str text = (*songs[i]).*field;
            uint32_t h = text.handle();
            uint32_t* slot;
            if (h & Str::kSegmentBit) {  // a text of a mapped file: not a small pool id
                slot = &m_segmentIds.try_emplace(h, kNone).first->second;
            } else {
                if (h >= m_idOf.size()) m_idOf.resize(size_t(h) + 1 + m_idOf.size() / 2, kNone);
                slot = &m_idOf[h];
            }
            uint32_t& id = *slot;
            if (id == kNone) {
                id = uint32_t(values.size());
                values.push_back(text);
            }
            ids[i] = id;
        }
        for (Str v : values)
            if (!(v.handle() & Str::kSegmentBit)) m_idOf[v.handle()] = kNone;
        m_segmentIds.clear();
        return ids;
    }

private:
    static constexpr uint32_t kNone = UINT32_MAX;
    std::unordered_map<uint32_t, uint32_t> m_segmentIds;
    std::vector<uint32_t> m_idOf = std::vector<uint32_t>(Str::PoolCount() + 1, kNone);
};

// Dense ids for a field of few distinct values (languages, areas, moods, tags, kinds), numbered
// in first-appearance order while another pass reads the records anyway; it gives up past kMax
// values and the field is then numbered by a DenseIds pass of its own.
class FewIds {
public:
    static constexpr size_t kMax = 256;
    // False once the field has more than kMax values.
    bool Add(Str text, uint32_t& id) {
        const uint32_t key = text.handle() + 1;
        size_t i = (key * 0x9e3779b1u) >> (32 - kBits);
        for (; m_keys[i] != 0; i = (i + 1) & (kSlots - 1)) {
            if (m_keys[i] == key) {
                id = m_ids[i];
                return true;
            }
        }
        if (values.size() == kMax) return false;
        m_keys[i] = key;
        m_ids[i] = id = uint32_t(values.size());
        values.push_back(text);
        return true;
    }
    std::vector<Str> values;

private:
    static constexpr int kBits = 10;
    static constexpr size_t kSlots = size_t(1) << kBits;  // at most a quarter full
    std::array<uint32_t, kSlots> m_keys{};
    std::array<uint32_t, kSlots> m_ids{};
};

// Positions of ids in a stable counting sort by rank[id].
void CountingSort(const std::vector<uint32_t>& ids, const std::vector<uint32_t>& rank, std::vector<uint32_t>& start,
                  std::vector<uint32_t>& sorted) {
    start.assign(rank.size() + 1, 0);
    for (uint32_t id : ids) ++start[rank[id] + 1];
    for (size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
    sorted.resize(ids.size());
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (size_t i = 0; i < ids.size(); ++i) sorted[fill[rank[ids[i]]]++] = uint32_t(i);
}

// Bytes [from, from + 8) of s as a big-endian number, zero-padded: comparing these numbers
// compares those bytes in byte order.
uint64_t BigEndianHead(std::string_view s, size_t from) {
    uint64_t v = 0;
    for (size_t i = from; i < from + 8; ++i) v = (v << 8) | (i < s.size() ? static_cast<unsigned char>(s[i]) : 0u);
    return v;
}

// The zh-TW collator, created on first use; null when ICU lacks the data (byte order then).
const icu::Collator* TagCollator() {
    static const std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale("zh", "TW"), status));
        if (U_FAILURE(status)) {
            Debug::LogWarning(std::string("No zh-TW collation (") + u_errorName(status) +
                              "): talent shows are listed in code-point order");
            c.reset();
        }
        return c;
    }();
    return collator.get();
}

// Offset of the first needle (not empty) in hay at or after from, or npos. Checking the
// needle's first and last bytes at 16 places at once skips nearly all of the text; the few
// places where both match are compared in full. Short CJK needles are where memmem is slow.
size_t FindText(std::string_view hay, size_t from, std::string_view needle) {
    const size_t m = needle.size();
    const char* h = hay.data();
    if (m == 1) {
        const void* p = std::memchr(h + from, needle[0], hay.size() - from);
        return p ? size_t(static_cast<const char*>(p) - h) : std::string_view::npos;
    }
    size_t i = from;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i last = _mm_set1_epi8(needle[m - 1]);
    for (; i + m - 1 + 16 <= hay.size(); i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + m - 1));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        for (; mask; mask &= mask - 1) {
            size_t at = i + size_t(__builtin_ctz(mask));
            if (std::memcmp(h + at + 1, needle.data() + 1, m - 2) == 0) return at;
        }
    }
#endif
    if (i >= hay.size()) return std::string_view::npos;
    const void* p = ::memmem(h + i, hay.size() - i, needle.data(), m);
    return p ? size_t(static_cast<const char*>(p) - h) : std::string_view::npos;
}

// Values of one field met as distinct handles: texts from two spaces (the pool and a mapped
// file) can be equal under different handles, and one group each would split a category.
template <typename Id>
void MergeEqualTexts(std::vector<Str>& values, std::vector<Id>& ids) {
    uint32_t space = UINT32_MAX;
    bool mixed = false;
    for (Str v : values) {
        if (v.empty()) continue;
        const uint32_t sp = (v.handle() & Str::kSegmentBit) ? v.handle() >> Str::kSegmentShift : 0;
        if (space == UINT32_MAX) space = sp;
        else if (sp != space) {
            mixed = true;
            break;
        }
    }
    if (!mixed) return;
    std::unordered_map<std::string_view, uint32_t> first;
    std::vector<uint32_t> remap(values.size());
    std::vector<Str> merged;
    for (size_t k = 0; k < values.size(); ++k) {
        auto [it, added] = first.try_emplace(values[k].view(), uint32_t(merged.size()));
        if (added) merged.push_back(values[k]);
        remap[k] = it->second;
    }
    for (Id& id : ids) id = Id(remap[id]);
    values.swap(merged);
}

}  // namespace

// The build's own containers; Publish lays them out as the file's sections.
struct CatalogueIndex::Built {
    struct Groups {
        std::vector<Str> values;
        std::vector<uint32_t> start;
        std::vector<uint32_t> songs;
        std::vector<uint32_t> groupOfSong;
    };
    struct Prefixes {
        std::vector<Str> keys;
        std::vector<uint32_t> start;
        std::vector<uint32_t> songs;
        std::vector<uint32_t> keyOfSong;
    };
    struct Texts {
        std::string buffer;
        std::vector<uint32_t> start;
    };
    size_t m_size = 0;
    std::vector<int32_t> m_counts;
    std::array<Groups, kFieldCount> m_groups;
    std::vector<std::vector<uint32_t>> m_singersBySex;
    std::vector<uint32_t> m_dateOrder;
    std::vector<uint32_t> m_dateRuns;
    std::vector<uint32_t> m_dateRankOfSong;
    std::vector<int64_t> m_dates;  // ticks, kind per distinct date, newest first
    std::array<Prefixes, kInitialsCount> m_prefixes;
    Texts m_titles;
    Texts m_singerNames;
    std::vector<uint32_t> m_tagOrder;

    void Run(const std::vector<SongRef>& songs, const std::vector<DateTime>* dates);
};

CatalogueIndex::CatalogueIndex(const std::vector<SongRef>& songs, const std::vector<DateTime>* ticks)
    : m_songs(&songs), m_size(songs.size()) {
    auto b = std::make_unique<Built>();
    b->m_size = m_size;
    b->Run(songs, ticks);
    Publish(*b);
}

void CatalogueIndex::Built::Run(const std::vector<SongRef>& songs, const std::vector<DateTime>* dates) {
    const size_t n = m_size;
    // Newest first, equal dates in catalogue order: a stable counting sort over the few
    // distinct dates.
    // The same pass numbers the fields of few values, which saves a pass over the records each.
    m_counts.resize(n);
    constexpr std::array<Field, 5> kFewFields = {kLanguage, kArea, kMood, kTag, kSex};
    std::array<std::vector<uint8_t>, kFewFields.size()> fewIds;  // until the groups are built; empty: too many values
    {
        std::unordered_map<int64_t, uint32_t> dateId;
        std::vector<int64_t> distinct;
        std::vector<int64_t> kinds;
        std::vector<uint32_t> ids(n);
        auto few = std::make_unique<std::array<FewIds, kFewFields.size()>>();
        for (auto& column : fewIds) column.resize(n);
        std::array<bool, kFewFields.size()> overflow{};
        for (size_t i = 0; i < n; ++i) {
            if (i + kRecordsAhead < n) __builtin_prefetch(&songs[i + kRecordsAhead]->request_count);
            const SongData& s = *songs[i];
            m_counts[i] = s.request_count;
            const DateTime& date = dates ? (*dates)[i] : s.add_DateTime;
            auto [it, added] = dateId.try_emplace(date.ticks, uint32_t(distinct.size()));
            if (added) {
                distinct.push_back(date.ticks);
                kinds.push_back(int64_t(date.kind));
            }
            ids[i] = it->second;
            for (size_t k = 0; k < kFewFields.size(); ++k) {
                uint32_t id = 0;
                if (overflow[k]) continue;
                overflow[k] = !(*few)[k].Add(s.*FieldMember(kFewFields[k]), id);
                fewIds[k][i] = uint8_t(id);
            }
        }
        for (size_t k = 0; k < kFewFields.size(); ++k) {
            if (overflow[k]) {
                std::vector<uint8_t>().swap(fewIds[k]);
            } else {
                m_groups[kFewFields[k]].values = std::move((*few)[k].values);
                MergeEqualTexts(m_groups[kFewFields[k]].values, fewIds[k]);
            }
        }
        std::vector<uint32_t> byDate(distinct.size());
        std::iota(byDate.begin(), byDate.end(), 0u);
        std::sort(byDate.begin(), byDate.end(), [&](uint32_t a, uint32_t b) { return distinct[a] > distinct[b]; });
        std::vector<uint32_t> rank(distinct.size());
        for (uint32_t r = 0; r < byDate.size(); ++r) rank[byDate[r]] = r;
        for (uint32_t id : byDate) {
            m_dates.push_back(distinct[id]);
            m_dates.push_back(kinds[id]);
        }
        std::vector<uint32_t> start;
        CountingSort(ids, rank, start, m_dateOrder);
        m_dateRankOfSong.resize(n);
        for (size_t i = 0; i < n; ++i) m_dateRankOfSong[i] = rank[ids[i]];
        for (size_t r = 0; r + 1 < start.size(); ++r) m_dateRuns.push_back(start[r]);
        m_dateRuns.push_back(uint32_t(n));
    }

    // The songs of each value of field f, newest first, from the field's dense ids.
    std::array<bool, kFieldCount> built{};
    auto buildGroups = [&](Field f, std::vector<uint32_t> groupOfSong) {
        built[f] = true;
        Groups& g = m_groups[f];
        g.groupOfSong = std::move(groupOfSong);
        if (f == kSex) return;  // no song list selects on sex
        g.start.assign(g.values.size() + 1, 0);
        for (uint32_t id : g.groupOfSong) ++g.start[id + 1];
        for (size_t k = 1; k < g.start.size(); ++k) g.start[k] += g.start[k - 1];
        g.songs.resize(n);
        std::vector<uint32_t> fill(g.start.begin(), g.start.end() - 1);
        for (uint32_t i : m_dateOrder) g.songs[fill[g.groupOfSong[i]]++] = i;
        if (f != kSinger) std::vector<uint32_t>().swap(g.groupOfSong);  // only singers are looked up per song
    };

    auto dense = std::make_unique<DenseIds>();  // freed before the texts are gathered
    // One column at a time, and the initials (many distinct values, so the largest
    // temporaries) before the singer groups exist: the build runs at the load's peak of memory.
    for (int w = 0; w < kInitialsCount; ++w) {
        Prefixes& p = m_prefixes[w];
        std::vector<Str> values;
        std::vector<uint32_t> ids = dense->Map(songs, InitialsMember(Initials(w)), values);
        MergeEqualTexts(values, ids);
        // Byte order of the keys; the first 16 bytes as two numbers settle nearly every
        // comparison (a Zhuyin symbol takes 3 bytes).
        struct Key {
            uint64_t head;
            uint64_t next;
            uint32_t id;
        };
        std::vector<Key> sorted(values.size());
        for (size_t k = 0; k < values.size(); ++k) {
            std::string_view v = values[k].view();
            sorted[k] = Key{BigEndianHead(v, 0), BigEndianHead(v, 8), uint32_t(k)};
        }
        std::sort(sorted.begin(), sorted.end(), [&values](const Key& a, const Key& b) {
            if (a.head != b.head) return a.head < b.head;
            if (a.next != b.next) return a.next < b.next;
            return values[a.id].view() < values[b.id].view();
        });
        std::vector<uint32_t> rank(values.size());
        p.keys.resize(values.size());
        for (size_t r = 0; r < sorted.size(); ++r) {
            rank[sorted[r].id] = uint32_t(r);
            p.keys[r] = values[sorted[r].id];
        }
        // Stable, so each key's songs stay in catalogue order.
        CountingSort(ids, rank, p.start, p.songs);
        p.keyOfSong.resize(n);
        for (size_t i = 0; i < n; ++i) p.keyOfSong[i] = rank[ids[i]];
    }

    for (size_t k = 0; k < kFewFields.size(); ++k) {
        if (fewIds[k].empty()) continue;
        buildGroups(kFewFields[k], std::vector<uint32_t>(fewIds[k].begin(), fewIds[k].end()));
        std::vector<uint8_t>().swap(fewIds[k]);
    }
    for (int f = 0; f < kFieldCount; ++f) {
        if (built[f]) continue;
        std::vector<uint32_t> ids = dense->Map(songs, FieldMember(Field(f)), m_groups[f].values);
        MergeEqualTexts(m_groups[f].values, ids);
        buildGroups(Field(f), std::move(ids));
    }

    {
        const auto& singerOf = m_groups[kSinger].groupOfSong;
        std::vector<uint32_t> sexOf = std::move(m_groups[kSex].groupOfSong);
        const size_t sexCount = m_groups[kSex].values.size();
        m_singersBySex.resize(sexCount);
        if (sexCount <= 64) {  // the usual handful of kinds: one bit per kind and singer
            std::vector<uint64_t> seen(m_groups[kSinger].values.size(), 0);
            for (size_t i = 0; i < n; ++i) {
                uint64_t bit = uint64_t(1) << sexOf[i];
                if (!(seen[singerOf[i]] & bit)) {
                    seen[singerOf[i]] |= bit;
                    m_singersBySex[sexOf[i]].push_back(singerOf[i]);
                }
            }
        } else {
            std::unordered_map<uint64_t, bool> seen;
            for (size_t i = 0; i < n; ++i) {
                uint64_t key = (uint64_t(sexOf[i]) << 32) | singerOf[i];
                if (seen.emplace(key, true).second) m_singersBySex[sexOf[i]].push_back(singerOf[i]);
            }
        }
    }

    dense.reset();

    // Titles one per song; singer names once per singer (their songs are the singer groups).
    auto buildTexts = [](Texts& t, size_t count, auto textOf) {
        size_t total = 0;
        for (size_t i = 0; i < count; ++i) total += textOf(i).size() + 1;
        t.buffer.reserve(total);
        t.start.reserve(count + 1);
        for (size_t i = 0; i < count; ++i) {
            t.start.push_back(uint32_t(t.buffer.size()));
            t.buffer.append(textOf(i));
            t.buffer.push_back('\0');
        }
        t.start.push_back(uint32_t(t.buffer.size()));
    };
    buildTexts(m_titles, n, [&](size_t i) {
        if (i + kRecordsAhead < n) __builtin_prefetch(&songs[i + kRecordsAhead]->title);
        return songs[i]->title.view();
    });
    const auto& singers = m_groups[kSinger].values;
    buildTexts(m_singerNames, singers.size(), [&](size_t g) { return singers[g].view(); });

    const Groups& tags = m_groups[kTag];
    for (uint32_t k = 0; k < tags.values.size(); ++k)
        if (!tags.values[k].empty()) m_tagOrder.push_back(k);
    const icu::Collator* collator = TagCollator();
    std::stable_sort(m_tagOrder.begin(), m_tagOrder.end(), [&](uint32_t a, uint32_t b) {
        std::string_view x = tags.values[a].view(), y = tags.values[b].view();
        if (!collator) return x < y;
        UErrorCode status = U_ZERO_ERROR;
        auto r = collator->compareUTF8(icu::StringPiece(x.data(), int32_t(x.size())),
                                       icu::StringPiece(y.data(), int32_t(y.size())), status);
        return U_SUCCESS(status) ? r == UCOL_LESS : x < y;
    });
}

namespace {

template <typename T>
void PutSection(std::vector<uint8_t>& out, const std::vector<T>& v) {
    out.resize(v.size() * sizeof(T));
    if (!v.empty()) std::memcpy(out.data(), v.data(), out.size());
}

void PutTexts(std::vector<uint8_t>& out, const std::vector<Str>& v) {
    out.resize(v.size() * 4);
    for (size_t i = 0; i < v.size(); ++i) {
        const uint32_t h = v[i].handle();
        std::memcpy(out.data() + 4 * i, &h, 4);
    }
}

}  // namespace

void CatalogueIndex::Publish(Built& b) {
    auto& o = m_own;
    PutSection(o[kSecDates], b.m_dates);
    PutSection(o[kSecDateRank], b.m_dateRankOfSong);
    PutSection(o[kSecDateOrder], b.m_dateOrder);
    PutSection(o[kSecDateRuns], b.m_dateRuns);
    PutSection(o[kSecSingerOfSong], b.m_groups[kSinger].groupOfSong);
    std::vector<uint32_t> start{0}, singers;
    for (const auto& list : b.m_singersBySex) {
        singers.insert(singers.end(), list.begin(), list.end());
        start.push_back(uint32_t(singers.size()));
    }
    PutSection(o[kSecSexSingerStart], start);
    PutSection(o[kSecSexSingers], singers);
    o[kSecTitleText].assign(b.m_titles.buffer.begin(), b.m_titles.buffer.end());
    PutSection(o[kSecTitleStart], b.m_titles.start);
    o[kSecSingerText].assign(b.m_singerNames.buffer.begin(), b.m_singerNames.buffer.end());
    PutSection(o[kSecSingerStart], b.m_singerNames.start);
    PutSection(o[kSecTagOrder], b.m_tagOrder);
    for (int f = 0; f < kFieldCount; ++f) {
        const Built::Groups& g = b.m_groups[f];
        PutTexts(o[kSecGroupValues + f], g.values);
        std::vector<uint32_t> sorted(g.values.size());
        std::iota(sorted.begin(), sorted.end(), 0u);
        std::sort(sorted.begin(), sorted.end(), [&](uint32_t x, uint32_t y) { return g.values[x].view() < g.values[y].view(); });
        PutSection(o[kSecGroupSorted + f], sorted);
        PutSection(o[kSecGroupStart + f], g.start);
        PutSection(o[kSecGroupSongs + f], g.songs);
    }
    for (int w = 0; w < kInitialsCount; ++w) {
        const Built::Prefixes& p = b.m_prefixes[w];
        PutTexts(o[kSecKeys + w], p.keys);
        PutSection(o[kSecKeyStart + w], p.start);
        PutSection(o[kSecKeySongs + w], p.songs);
        PutSection(o[kSecKeyOfSong + w], p.keyOfSong);
    }
    m_countsOwned = std::move(b.m_counts);
    PutSection(o[kSecCounts], m_countsOwned);
    m_dateRank = reinterpret_cast<const uint32_t*>(o[kSecDateRank].data());
    m_tiersLoaded = true;  // computed at the first ranked query
}

CatalogueIndex::CatalogueIndex(std::shared_ptr<CatalogueImage> image) : m_image(std::move(image)) {
    m_size = m_image->LoadCount();
    // Only what every count change needs is checked here; each other part at its first query.
    m_countsRead = m_image->Array<int32_t>(kSecCounts).data();
    m_dateRank = m_image->Array<uint32_t>(kSecDateRank).data();
}

std::string_view CatalogueIndex::Chars(uint32_t section) const {
    if (m_image) {
        auto b = m_image->Bytes(section);
        return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
    }
    return std::string_view(reinterpret_cast<const char*>(m_own[section].data()), m_own[section].size());
}

std::span<const uint8_t> CatalogueIndex::SectionBytes(uint32_t section) {
    if (section == kSecTopByCount || section == kSecTopByDateAndCount) {
        auto top = section == kSecTopByCount ? TopByCount(TierKeep(0)) : TopByDateAndCount(TierKeep(0));
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(top.data()), top.size() * 4);
    }
    if (section == kSecCounts) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(Counts()), m_size * 4);
    }
    return std::span<const uint8_t>(m_own[section].data(), m_own[section].size());
}

// A damaged table could send a lookup past the end: every range read from one is checked.
static void CheckRange(bool ok) {
    if (!ok) throw CatalogueDamaged("catalogue index: damaged group table");
}

std::optional<uint32_t> CatalogueIndex::FindGroup(Field field, std::string_view text) const {
    auto values = Arr(kSecGroupValues + field);
    auto sorted = Arr(kSecGroupSorted + field);
    CheckRange(sorted.size() == values.size());
    auto it = std::lower_bound(sorted.begin(), sorted.end(), text, [&](uint32_t g, std::string_view x) {
        CheckRange(g < values.size());
        return Text(values[g]).view() < x;
    });
    if (it == sorted.end() || *it >= values.size() || Text(values[*it]).view() != text) return std::nullopt;
    return *it;
}

std::span<const uint32_t> CatalogueIndex::GroupSongs(Field field, uint32_t group) const {
    auto start = Arr(kSecGroupStart + field);
    auto songs = Arr(kSecGroupSongs + field);
    CheckRange(size_t(group) + 1 < start.size() && start[group] <= start[group + 1] && start[group + 1] <= songs.size());
    return songs.subspan(start[group], start[group + 1] - start[group]);
}

std::span<const uint32_t> CatalogueIndex::SingersOfSex(uint32_t sexGroup) const {
    auto start = Arr(kSecSexSingerStart);
    auto singers = Arr(kSecSexSingers);
    CheckRange(size_t(sexGroup) + 1 < start.size() && start[sexGroup] <= start[sexGroup + 1] &&
               start[sexGroup + 1] <= singers.size());
    return singers.subspan(start[sexGroup], start[sexGroup + 1] - start[sexGroup]);
}

CatalogueIndex::KeyRange CatalogueIndex::PrefixRange(Initials which, std::string_view prefix) const {
    auto keys = Arr(kSecKeys + which);
    auto start = Arr(kSecKeyStart + which);
    CheckRange(start.size() == keys.size() + 1 && start.back() == m_size);
    const size_t len = prefix.size();
    auto head = [&](uint32_t key) { return Text(key).view().substr(0, len); };
    // Keys that begin with prefix are contiguous in byte order; cutting every key to the
    // prefix length keeps the order, so two binary searches bound them.
    auto lo = std::lower_bound(keys.begin(), keys.end(), prefix,
                               [&](uint32_t key, std::string_view x) { return head(key) < x; });
    auto hi = std::upper_bound(lo, keys.end(), prefix, [&](std::string_view x, uint32_t key) { return x < head(key); });
    KeyRange r;
    r.lo = uint32_t(lo - keys.begin());
    r.hi = uint32_t(hi - keys.begin());
    r.first = start[r.lo];
    r.last = start[r.hi];
    CheckRange(r.first <= r.last && r.last <= m_size);
    return r;
}

void CatalogueIndex::PrefixMatches(Initials which, std::string_view prefix, std::vector<uint32_t>& out) const {
    out.clear();
    const KeyRange r = PrefixRange(which, prefix);
    if (r.count() == m_size) {
        out.resize(m_size);
        std::iota(out.begin(), out.end(), 0u);
        return;
    }
    const uint32_t* songs = PrefixSongs(which);
    SongsInOrder(songs + r.first, songs + r.last, out);
}

bool CatalogueIndex::NextTitleMatch(std::string_view text, TextCursor& c, uint32_t& song) const {
    const std::string_view buffer = Chars(kSecTitleText);
    const auto start = Arr(kSecTitleStart);
    const size_t count = start.size() - 1;
    const size_t size = buffer.size();
    CheckRange(!start.empty() && start.back() == size);
    while (c.pos < size) {
        size_t at = FindText(buffer, c.pos, text);
        if (at == std::string_view::npos) break;
        // Hits only move forward: gallop from the current text, then bisect, so dense hits
        // cost a step or two and sparse ones a short binary search.
        size_t lo = c.i, step = 1, hi = c.i + 1;
        while (hi < count && start[hi] <= at) {
            lo = hi;
            hi = lo + step;
            step *= 2;
        }
        hi = std::min(hi, count);
        size_t i = size_t(std::upper_bound(start.begin() + long(lo) + 1, start.begin() + long(hi), uint32_t(at)) -
                          start.begin()) - 1;
        c.i = i;
        if (at + text.size() < start[i + 1]) {  // inside text i, not across its terminator
            song = uint32_t(i);
            c.pos = start[i + 1];
            c.i = i + 1;
            return true;
        }
        c.pos = at + 1;
    }
    c.pos = size;
    return false;
}

void CatalogueIndex::FindInTexts(std::string_view buffer, std::span<const uint32_t> start, std::string_view text,
                                 std::vector<uint32_t>& out) {
    const size_t count = start.size() - 1;
    const size_t size = buffer.size();
    CheckRange(!start.empty() && start.back() == size);
    size_t pos = 0;
    size_t i = 0;  // the text that holds pos
    while (pos < size) {
        size_t at = FindText(buffer, pos, text);
        if (at == std::string_view::npos) break;
        size_t lo = i, step = 1, hi = i + 1;
        while (hi < count && start[hi] <= at) {
            lo = hi;
            hi = lo + step;
            step *= 2;
        }
        hi = std::min(hi, count);
        i = size_t(std::upper_bound(start.begin() + long(lo) + 1, start.begin() + long(hi), uint32_t(at)) -
                   start.begin()) - 1;
        if (at + text.size() < start[i + 1]) {
            out.push_back(uint32_t(i));
            pos = start[i + 1];
            ++i;
        } else {
            pos = at + 1;
        }
    }
}

void CatalogueIndex::SongsInOrder(const uint32_t* begin, const uint32_t* end, std::vector<uint32_t>& out) const {
    out.clear();
    const size_t count = size_t(end - begin);
    // Marking a bit per song and reading the bits back in order beats sorting all but the
    // smallest results: the bit set is only n / 8 bytes.
    if (count > 64) {
        m_bits.assign((m_size + 63) / 64, 0);
        for (const uint32_t* s = begin; s != end; ++s) {
            CheckRange(*s < m_size);
            m_bits[*s >> 6] |= uint64_t(1) << (*s & 63);
        }
        out.reserve(count);
        for (size_t w = 0; w < m_bits.size(); ++w) {
            for (uint64_t bits = m_bits[w]; bits; bits &= bits - 1)
                out.push_back(uint32_t(w * 64 + size_t(__builtin_ctzll(bits))));
        }
    } else {
        out.assign(begin, end);
        std::sort(out.begin(), out.end());
        CheckRange(out.empty() || out.back() < m_size);
    }
}

void CatalogueIndex::SubstringMatches(bool inSinger, std::string_view text, std::vector<uint32_t>& out) const {
    out.clear();
    if (text.empty()) {  // every text contains the empty text
        out.resize(m_size);
        std::iota(out.begin(), out.end(), 0u);
        return;
    }
    if (!inSinger) {
        FindInTexts(Chars(kSecTitleText), Arr(kSecTitleStart), text, out);
        return;
    }
    std::vector<uint32_t> singers;
    FindInTexts(Chars(kSecSingerText), Arr(kSecSingerStart), text, singers);
    m_matched.clear();
    for (uint32_t s : singers) {
        auto songs = GroupSongs(kSinger, s);
        m_matched.insert(m_matched.end(), songs.begin(), songs.end());
    }
    SongsInOrder(m_matched.data(), m_matched.data() + m_matched.size(), out);
}

void CatalogueIndex::DistinctSingers(const std::vector<uint32_t>& songs, std::vector<uint32_t>& singerGroups) const {
    singerGroups.clear();
    const auto singerOf = SingerOfSong();
    const size_t singers = GroupCount(kSinger);
    if (m_stamp.size() != singers) m_stamp.assign(singers, 0);
    if (++m_stampGen == 0) {  // wrapped: old stamps could collide
        std::fill(m_stamp.begin(), m_stamp.end(), 0);
        m_stampGen = 1;
    }
    for (uint32_t i : songs) {
        uint32_t s = singerOf[i];
        CheckRange(s < singers);
        if (m_stamp[s] != m_stampGen) {
            m_stamp[s] = m_stampGen;
            singerGroups.push_back(s);
        }
    }
}

void CatalogueIndex::RankTier::Rebuild(size_t keep, const std::function<void(size_t, std::vector<uint32_t>&)>& top) {
    top(keep, list);
    capacity = keep;
    stale = false;
}

// The tier holds the best songs exactly (every song outside it is worse than its last one):
// take the changed song out, then put it back where it now belongs if it still beats the
// last one. A tier that shrank below what the lists show is rebuilt at the next query.
template <typename Order>
void CatalogueIndex::RankTier::Changed(uint32_t song, size_t songCount, Order better) {
    if (stale) return;
    auto it = std::find(list.begin(), list.end(), song);
    if (it != list.end()) list.erase(it);
    if (list.size() + 1 == songCount || (!list.empty() && better(song, list.back()))) {
        list.insert(std::upper_bound(list.begin(), list.end(), song, better), song);
        if (list.size() > capacity) list.pop_back();
    } else if (list.empty()) {
        stale = true;
    }
}

// An opened asset carries both top lists as they were written.
void CatalogueIndex::EnsureTiers() {
    if (m_tiersLoaded) return;
    auto load = [&](RankTier& tier, uint32_t section) {
        auto list = m_image->Array<uint32_t>(section);
        for (uint32_t s : list) CheckRange(s < m_size);
        tier.list.assign(list.begin(), list.end());
        tier.capacity = TierKeep(0);
        tier.stale = tier.list.size() < std::min(tier.capacity, m_size);
    };
    load(m_byCount, kSecTopByCount);
    load(m_byDateAndCount, kSecTopByDateAndCount);
    m_tiersLoaded = true;
}

void CatalogueIndex::CountChanged(uint32_t index, int32_t count) {
    if (index >= m_size || Counts()[index] == count) return;
    EnsureTiers();
    if (m_countsOwned.empty()) m_countsOwned.assign(m_countsRead, m_countsRead + m_size);
    m_countsOwned[index] = count;
    m_byCount.Changed(index, m_size, [this](uint32_t a, uint32_t b) { return Better(a, b); });
    m_byDateAndCount.Changed(index, m_size, [this](uint32_t a, uint32_t b) { return BetterNew(a, b); });
}

size_t CatalogueIndex::TierKeep(size_t cap) { return std::max<size_t>(256, 2 * cap); }

std::span<const uint32_t> CatalogueIndex::TopByCount(size_t cap) {
    EnsureTiers();
    const size_t want = std::min(cap, m_size);
    if (m_byCount.stale || m_byCount.list.size() < want || m_byCount.capacity < want)
        m_byCount.Rebuild(TierKeep(cap), [this](size_t keep, std::vector<uint32_t>& out) { ScanTopByCount(keep, out); });
    return std::span<const uint32_t>(m_byCount.list.data(), want);
}

std::span<const uint32_t> CatalogueIndex::TopByDateAndCount(size_t cap) {
    EnsureTiers();
    const size_t want = std::min(cap, m_size);
    if (m_byDateAndCount.stale || m_byDateAndCount.list.size() < want || m_byDateAndCount.capacity < want)
        m_byDateAndCount.Rebuild(TierKeep(cap),
                                 [this](size_t keep, std::vector<uint32_t>& out) { ScanTopByDateAndCount(keep, out); });
    return std::span<const uint32_t>(m_byDateAndCount.list.data(), want);
}

void CatalogueIndex::ScanTopByCount(size_t cap, std::vector<uint32_t>& heap) const {
    // One pass with a bounded heap whose top is the weakest kept song; most songs lose to it
    // in one comparison. Later songs lose ties, which keeps catalogue order for equal counts.
    heap.clear();
    auto weaker = [this](uint32_t a, uint32_t b) { return Better(a, b); };  // max-heap of the weakest
    for (uint32_t i = 0; i < m_size; ++i) {
        if (heap.size() < cap) {
            heap.push_back(i);
            std::push_heap(heap.begin(), heap.end(), weaker);
        } else if (cap > 0 && Better(i, heap.front())) {
            std::pop_heap(heap.begin(), heap.end(), weaker);
            heap.back() = i;
            std::push_heap(heap.begin(), heap.end(), weaker);
        }
    }
    std::sort(heap.begin(), heap.end(), [this](uint32_t a, uint32_t b) { return Better(a, b); });
}

void CatalogueIndex::ScanTopByDateAndCount(size_t cap, std::vector<uint32_t>& out) const {
    out.clear();
    const auto order = DateOrder();
    const auto runs = Arr(kSecDateRuns);
    std::vector<uint32_t> run;
    // Within one date the songs are in catalogue order, so ordering a run by Better (count,
    // then index) is the stable order by count; only the part of the last run that fits is sorted.
    for (size_t r = 0; r + 1 < runs.size() && out.size() < cap; ++r) {
        CheckRange(runs[r] <= runs[r + 1] && runs[r + 1] <= order.size());
        run.assign(order.begin() + runs[r], order.begin() + runs[r + 1]);
        size_t take = std::min(run.size(), cap - out.size());
        auto better = [this](uint32_t a, uint32_t b) { return Better(a, b); };
        std::partial_sort(run.begin(), run.begin() + long(take), run.end(), better);
        out.insert(out.end(), run.begin(), run.begin() + long(take));
    }
}

}  // namespace ktv
