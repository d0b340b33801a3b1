#include "catalogue/SongDictionary.h"

namespace ktv {

namespace {
uint32_t HashId(std::string_view s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    return uint32_t(h >> 32);
}
}  // namespace

void SongDictionary::Rehash(size_t slotCount) {
    m_slots.assign(slotCount, Slot{});
    size_t mask = slotCount - 1;
    for (size_t n = 0; n < m_ids.size(); ++n) {
        uint32_t h = HashId(m_ids[n].view());
        size_t i = h & mask;
        while (m_slots[i].index1 != 0) i = (i + 1) & mask;
        m_slots[i] = Slot{uint32_t(n + 1), h};
    }
}

void SongDictionary::Reserve(size_t count) {
    m_values.reserve(count);
    m_ids.reserve(count);
    size_t want = 16;
    while (want < count * 2) want *= 2;  // load factor stays at most 1/2
    if (want > m_slots.size()) Rehash(want);
}

bool SongDictionary::TryAdd(const SongRef& song) {
    if (!song || m_values.size() >= UINT32_MAX - 1) return false;
    if ((m_values.size() + 1) * 2 > m_slots.size()) Rehash(m_slots.empty() ? 16 : m_slots.size() * 2);
    const Str id = song->id;
    const uint32_t h = HashId(id.view());
    size_t mask = m_slots.size() - 1;
    size_t i = h & mask;
    for (; m_slots[i].index1 != 0; i = (i + 1) & mask) {
        // Interned: equal text is an equal handle.
        if (m_slots[i].hash == h && m_ids[m_slots[i].index1 - 1] == id) return false;
    }
    m_values.push_back(song);
    m_ids.push_back(id);
    m_slots[i] = Slot{uint32_t(m_values.size()), h};
    return true;
}

std::optional<size_t> SongDictionary::IndexOf(std::string_view id) const {
    if (m_slots.empty()) return std::nullopt;
    const uint32_t h = HashId(id);
    size_t mask = m_slots.size() - 1;
    for (size_t i = h & mask; m_slots[i].index1 != 0; i = (i + 1) & mask) {
        const Slot& s = m_slots[i];
        if (s.hash == h && m_ids[s.index1 - 1].view() == id) return s.index1 - 1;
    }
    return std::nullopt;
}

SongRef SongDictionary::Find(std::string_view id) const {
    auto i = IndexOf(id);
    return i ? m_values[*i] : nullptr;
}

}  // namespace ktv
