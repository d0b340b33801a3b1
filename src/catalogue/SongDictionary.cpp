#include "catalogue/SongDictionary.h"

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

void SongDictionary::Reserve(size_t count) {
    m_values.reserve(count);
    if (SlotsFor(count) > m_slots.size()) Rehash(SlotsFor(count));
}

uint32_t SongDictionary::HashOf(std::string_view id) { return HashId(id); }

void SongDictionary::Prefetch(uint32_t hash) const {
    if (!m_slots.empty()) __builtin_prefetch(&m_slots[Home(hash, m_slots.size())]);
}

bool SongDictionary::TryAdd(const SongRef& song) { return song && TryAdd(song, HashId(song->id.view())); }

bool SongDictionary::TryAdd(const SongRef& song, uint32_t h) {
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
    return i ? m_values[*i] : nullptr;
}

}  // namespace ktv
