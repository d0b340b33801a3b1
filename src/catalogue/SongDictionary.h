#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "catalogue/SongData.h"

namespace ktv {

// The catalogue dictionary: id -> record, iterated in insertion order. Records are only ever
// added, so a record's position (its catalogue index) never changes. Lookups take plain text
// and never intern it: ids arriving from the network must not grow the string pool.
class SongDictionary {
public:
    using const_iterator = std::vector<SongRef>::const_iterator;

    // False (and nothing added) for a null record or an id already present.
    bool TryAdd(const SongRef& song);
    // For a bulk load: the hash of an id, a hint that it is added soon, and the add itself.
    static uint32_t HashOf(std::string_view id);
    void Prefetch(uint32_t hash) const;
    bool TryAdd(const SongRef& song, uint32_t hash);  // hash: HashOf(song->id)
    void Reserve(size_t count);

    SongRef Find(std::string_view id) const;
    std::optional<size_t> IndexOf(std::string_view id) const;
    bool ContainsKey(std::string_view id) const { return IndexOf(id).has_value(); }

    size_t size() const { return m_values.size(); }
    bool empty() const { return m_values.empty(); }
    const SongRef& operator[](size_t index) const { return m_values[index]; }
    const_iterator begin() const { return m_values.begin(); }
    const_iterator end() const { return m_values.end(); }
    const std::vector<SongRef>& Values() const { return m_values; }

private:
    // Open addressing, filled to 3/4 at most; the hash beside the index settles nearly every
    // probe without touching a record.
    struct Slot {
        uint32_t index1 = 0;  // catalogue index + 1, 0 = empty
        uint32_t hash = 0;
    };
    void Rehash(size_t slotCount);

    std::vector<SongRef> m_values;
    std::vector<Slot> m_slots;
};

}  // namespace ktv
