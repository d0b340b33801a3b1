#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "catalogue/SongData.h"

namespace ktv {

class CatalogueImage;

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

    // Takes the loaded records of an opened asset (the dictionary must be empty): records are
    // built on first use and lookups probe the file's own id table. Anything that needs the
    // whole list (Values, an add) builds every record first.
    void Adopt(std::shared_ptr<CatalogueImage> image);
    // The slot table as the asset file stores it (u32 index + 1, u32 hash per slot).
    std::span<const uint8_t> SlotBytes() const;

    SongRef Find(std::string_view id) const;
    std::optional<size_t> IndexOf(std::string_view id) const;
    bool ContainsKey(std::string_view id) const { return IndexOf(id).has_value(); }

    size_t size() const { return m_image ? m_imageSize : m_values.size(); }
    bool empty() const { return size() == 0; }
    const SongRef& operator[](size_t index) const { return m_image ? ImageRecord(index) : m_values[index]; }
    const_iterator begin() const { return Values().begin(); }
    const_iterator end() const { return Values().end(); }
    const std::vector<SongRef>& Values() const;

private:
    // Open addressing, filled to 3/4 at most; the hash beside the index settles nearly every
    // probe without touching a record.
    struct Slot {
        uint32_t index1 = 0;  // catalogue index + 1, 0 = empty
        uint32_t hash = 0;
    };
    void Rehash(size_t slotCount);
    const SongRef& ImageRecord(size_t index) const;
    void Own() const;  // from an adopted image to a list of its own

    mutable std::vector<SongRef> m_values;
    mutable std::vector<Slot> m_slots;
    mutable std::shared_ptr<CatalogueImage> m_image;
    size_t m_imageSize = 0;
};

}  // namespace ktv
