/*
 * Maps song ids to records through a list in insertion order and a linear-probing hash table of
 * positions in that list. There are two states: while m_image is set, size, indexing and lookups
 * go to the image and both vectors are empty; once Own has run, the vectors hold everything and
 * the image is released. Own is const because Values and SlotBytes trigger it, so even a read can
 * cause the switch.
 */
#include "catalogue/SongDictionary.h"

#include "catalogue/CatalogueImage.h"

namespace ktv {

namespace {
uint32_t HashId(std::string_view s) {  // FNV-1a, then a mix for the slot
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    return uint32_t(h >> 32);
}

// Any table size: the hash is scaled to it rather than masked.
size_t Home(uint32_t h, size_t size) { return size_t((uint64_t(h) * size) >> 32); }
// At least 16 slots stay empty, so a probe of the dictionary's own table meets an empty one and
// ends. 100 songs ask for 100 + 33 + 16 = 149 slots.
size_t SlotsFor(size_t count) { return count + count / 3 + 16; }
}  // namespace

void SongDictionary::Rehash(size_t slotCount) {
    m_slots.assign(slotCount, Slot{});
    for (size_t n = 0; n < m_values.size(); ++n) {
        uint32_t h = HashId(m_values[n]->id.view());
        size_t i = Home(h, slotCount);
        while (m_slots[i].index1 != 0) i = i + 1 == slotCount ? 0 : i + 1;
        m_slots[i] = Slot{uint32_t(n + 1), h};
    }
}

void SongDictionary::Adopt(std::shared_ptr<CatalogueImage> image) {
    m_values.clear();
    m_slots.clear();
    m_imageSize = image->LoadCount();
    m_image = std::move(image);
}

const SongRef& SongDictionary::ImageRecord(size_t index) const { return m_image->Record(uint32_t(index)); }

// Records go into a local list first, so an exception while one is built leaves the image state
// intact. Rehash comes last because it reads the ids from m_values.
void SongDictionary::Own() const {
    if (!m_image) return;
    std::vector<SongRef> values;
    values.reserve(m_imageSize);
    for (size_t i = 0; i < m_imageSize; ++i) values.push_back(m_image->Record(uint32_t(i)));
    m_values.swap(values);
    m_image.reset();
    const_cast<SongDictionary*>(this)->Rehash(SlotsFor(m_values.size()));
}

const std::vector<SongRef>& SongDictionary::Values() const {
    Own();
    return m_values;
}

std::span<const uint8_t> SongDictionary::SlotBytes() const {
    Own();
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(m_slots.data()), m_slots.size() * sizeof(Slot));
}

void SongDictionary::Reserve(size_t count) {
    Own();
    m_values.reserve(count);
    if (SlotsFor(count) > m_slots.size()) Rehash(SlotsFor(count));
}

uint32_t SongDictionary::HashOf(std::string_view id) { return HashId(id); }

void SongDictionary::Prefetch(uint32_t hash) const {
    if (!m_slots.empty()) __builtin_prefetch(&m_slots[Home(hash, m_slots.size())]);
}

bool SongDictionary::TryAdd(const SongRef& song) { return song && TryAdd(song, HashId(song->id.view())); }

// Growth comes before the probe because Rehash refills the whole table; the probe then ends on the
// empty slot that takes the entry. Room is made for twice the songs: the first add needs 17 slots,
// finds none and gets 18.
bool SongDictionary::TryAdd(const SongRef& song, uint32_t h) {
    Own();
    // Keeps index + 1 within 32 bits, with 0 left to mean empty.
    if (!song || m_values.size() >= UINT32_MAX - 1) return false;
    if (SlotsFor(m_values.size() + 1) > m_slots.size()) Rehash(SlotsFor(2 * (m_values.size() + 1)));
    const Str id = song->id;
    const size_t size = m_slots.size();
    size_t i = Home(h, size);
    for (; m_slots[i].index1 != 0; i = i + 1 == size ? 0 : i + 1) {
        // Interned: equal text is an equal handle.
        if (m_slots[i].hash == h && m_values[m_slots[i].index1 - 1]->id == id) return false;
    }
    m_values.push_back(song);
    m_slots[i] = Slot{uint32_t(m_values.size()), h};
    return true;
}

std::optional<size_t> SongDictionary::IndexOf(std::string_view id) const {
    if (m_image) {
        const auto slots = m_image->Array<uint32_t>(kSecDictSlots);
        const size_t size = slots.size() / 2;
        if (size == 0) return std::nullopt;
        const uint32_t h = HashId(id);
        size_t i = Home(h, size);
        // The image's table is not known to hold an empty slot, so the probe count limits the walk
        // to one round; an entry pointing past the loaded records is passed over.
        for (size_t probes = 0; probes < size && slots[2 * i] != 0; ++probes, i = i + 1 == size ? 0 : i + 1) {
            const uint32_t index = slots[2 * i] - 1;
            if (slots[2 * i + 1] == h && index < m_imageSize && m_image->RecordId(index).view() == id) return index;
        }
        return std::nullopt;
    }
    if (m_slots.empty()) return std::nullopt;
    const uint32_t h = HashId(id);
    const size_t size = m_slots.size();
    for (size_t i = Home(h, size); m_slots[i].index1 != 0; i = i + 1 == size ? 0 : i + 1) {
        const Slot& s = m_slots[i];
        if (s.hash == h && m_values[s.index1 - 1]->id.view() == id) return s.index1 - 1;
    }
    return std::nullopt;
}

SongRef SongDictionary::Find(std::string_view id) const {
    auto i = IndexOf(id);
    return i ? (*this)[*i] : nullptr;
}

}  // namespace ktv
