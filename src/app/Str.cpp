#include "app/Str.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace ktv {

std::atomic<const char**> Str::directory[Str::kMaxChunks];
std::atomic<const Str::Segment*> Str::segments[Str::kMaxSegments];

struct StrDirectory {
    static std::atomic<const char**>* Chunks() { return Str::directory; }
};

namespace {

// A text is stored as [4-byte length][chars][NUL]. The directory maps handle -> pointer to the
// chars in fixed chunks that never move, so readers need no lock; the length sits on the
// text's own cache line, which keeps a directory entry at 8 bytes.
using Entry = const char*;

constexpr uint32_t kChunkBits = Str::kChunkBits;
constexpr uint32_t kChunkSize = Str::kChunkSize;
constexpr uint32_t kMaxChunks = Str::kMaxChunks;  // a table slot keeps 8 hash bits beside the 24-bit id
constexpr uint32_t kIdMask = (1u << 24) - 1;
constexpr size_t kBlockSize = 1u << 20;
constexpr size_t kPrefix = sizeof(uint32_t);

alignas(4) constexpr char kEmptyStored[kPrefix + 1] = {};  // length 0, then the NUL

uint32_t StoredSize(const char* data) {
    uint32_t n;
    std::memcpy(&n, data - kPrefix, kPrefix);
    return n;
}

// A table slot: the id and 8 bits of the hash (not the ones that chose the slot), so most
// probes that meet another text are settled without reading it. 0 is an empty slot (the empty
// text, id 0, is never in the table).
uint32_t SlotOf(uint32_t id, uint64_t h) { return id | (uint32_t(h >> 56) << 24); }

// The table may have any size (filled to 3/4 at most: the tags keep long probes cheap), so
// the low hash bits are scaled to it rather than masked.
size_t Home(uint64_t h, size_t size) { return size_t((uint64_t(uint32_t(h)) * size) >> 32); }
size_t TableSizeFor(size_t count) { return count + count / 3 + 64; }

uint64_t Load64(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Eight bytes per step (a byte-at-a-time hash was a visible part of a catalogue load); the
// finaliser spreads the bits for the table index.
uint64_t Hash(std::string_view s) {
    constexpr uint64_t k1 = 0x9e3779b97f4a7c15ull, k2 = 0xc2b2ae3d27d4eb4full;
    const char* p = s.data();
    size_t n = s.size();
    uint64_t h = 0x27d4eb2f165667c5ull ^ (uint64_t(n) * k1);
    for (; n >= 8; p += 8, n -= 8) {
        h ^= Load64(p) * k1;
        h = ((h << 31) | (h >> 33)) * k2;
    }
    if (n > 0) {
        uint64_t w = 0;
        std::memcpy(&w, p, n);
        h ^= w * k1;
        h = ((h << 31) | (h >> 33)) * k2;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

class Pool {
public:
    Pool() {
        AddEntry(kEmptyStored + kPrefix);  // handle 0 is the empty text
        m_table.assign(TableSizeFor(1024), 0);
    }

    uint32_t Intern(std::string_view s) {
        if (s.empty()) return 0;
        std::lock_guard lock(m_mutex);
        return InternLocked(s, Hash(s), false);
    }

    void InternMany(const std::string_view* texts, size_t n, uint32_t* ids) {
        std::lock_guard lock(m_mutex);
        InternBatch(texts, n, ids, false);
    }

    void InternStored(std::unique_ptr<char[]> buffer, size_t bufferSize, const std::string_view* texts, size_t n,
                      uint32_t* ids) {
        std::lock_guard lock(m_mutex);
        const size_t first = m_count;
        try {
            InternBatch(texts, n, ids, true);
        } catch (...) {  // the pool full: the texts added so far point into the buffer
            if (m_count > first) m_stored.push_back(std::move(buffer));
            throw;
        }
        size_t kept = 0;
        for (size_t id = first; id < m_count; ++id) kept += kPrefix + StoredSize(Get(uint32_t(id))) + 1;
        if (kept == 0) return;  // every text was there already: the buffer goes
        if (kept * 2 >= bufferSize) {
            m_stored.push_back(std::move(buffer));
            m_blockBytes += bufferSize;
            return;
        }
        // Mostly texts the pool held already: copy the few new ones rather than keep the whole
        // buffer. Their handles are not handed out yet, so no reader can hold the old pointers.
        for (size_t id = first; id < m_count; ++id) {
            Entry& e = Slot(uint32_t(id));
            e = Store(std::string_view(e, StoredSize(e)));
        }
    }

    Entry Get(uint32_t id) const {
        Entry* chunk = m_chunks[id >> kChunkBits].load(std::memory_order_acquire);
        return chunk[id & (kChunkSize - 1)];
    }

    size_t Count() {
        std::lock_guard lock(m_mutex);
        return m_count;
    }
    size_t Bytes() {
        std::lock_guard lock(m_mutex);
        return m_blockBytes + m_table.size() * sizeof(uint32_t) + m_chunkStore.size() * kChunkSize * sizeof(Entry);
    }

private:
    // Looking a few texts ahead and fetching their table slots overlaps the cache misses of a
    // table far larger than the cache.
    void InternBatch(const std::string_view* texts, size_t n, uint32_t* ids, bool stored) {
        // Size the table for the whole batch once: growing step by step rehashes every text
        // again at each doubling.
        // At least doubling: a table sized just for this batch would be outgrown by the next
        // one, and a row-by-row import would rehash every text at each row.
        if (TableSizeFor(m_count + n) > m_table.size())
            GrowTo(std::max(TableSizeFor(m_count + n), 2 * m_table.size()));
        const size_t size = m_table.size();
        constexpr size_t kAhead = 8;
        uint64_t ahead[kAhead];
        for (size_t i = 0; i < n && i < kAhead; ++i) {
            ahead[i] = Hash(texts[i]);
            __builtin_prefetch(&m_table[Home(ahead[i], size)]);
        }
        for (size_t i = 0; i < n; ++i) {
            const uint64_t h = ahead[i % kAhead];
            if (i + kAhead < n) {
                uint64_t next = Hash(texts[i + kAhead]);
                ahead[i % kAhead] = next;
                __builtin_prefetch(&m_table[Home(next, size)]);
            }
            ids[i] = texts[i].empty() ? 0 : InternLocked(texts[i], h, stored);
        }
    }

    uint32_t InternLocked(std::string_view s, uint64_t h, bool stored) {
        const size_t size = m_table.size();
        const uint32_t tag = SlotOf(0, h);
        for (size_t i = Home(h, size);; i = i + 1 == size ? 0 : i + 1) {
            uint32_t slot = m_table[i];
            if (slot == 0) {
                uint32_t id = AddEntry(stored ? s.data() : Store(s));
                m_table[i] = SlotOf(id, h);
                if ((m_count - 1) * 4 > size * 3) GrowTo(TableSizeFor(2 * m_count));
                return id;
            }
            if ((slot & ~kIdMask) != tag) continue;
            uint32_t id = slot & kIdMask;
            Entry e = Get(id);
            if (StoredSize(e) == s.size() && std::memcmp(e, s.data(), s.size()) == 0) return id;
        }
    }

    // Copies s into the blocks in the stored layout; returns where its chars begin.
    const char* Store(std::string_view s) {
        if (s.size() > UINT32_MAX - 1) throw std::length_error("text too long for the string pool");
        size_t need = kPrefix + s.size() + 1;
        char* dst;
        if (need > kBlockSize / 4) {
            m_big.push_back(std::make_unique<char[]>(need));
            dst = m_big.back().get();
            m_blockBytes += need;
        } else {
            if (m_blocks.empty() || m_used + need > kBlockSize) {
                m_blocks.push_back(std::make_unique<char[]>(kBlockSize));
                m_used = 0;
                m_blockBytes += kBlockSize;
            }
            dst = m_blocks.back().get() + m_used;
            m_used += need;
        }
        uint32_t size = uint32_t(s.size());
        std::memcpy(dst, &size, kPrefix);
        std::memcpy(dst + kPrefix, s.data(), s.size());
        dst[kPrefix + s.size()] = '\0';
        return dst + kPrefix;
    }

    Entry& Slot(uint32_t id) { return m_chunks[id >> kChunkBits].load(std::memory_order_relaxed)[id & (kChunkSize - 1)]; }

    uint32_t AddEntry(const char* data) {
        uint32_t id = static_cast<uint32_t>(m_count);
        uint32_t c = id >> kChunkBits;
        if (c >= kMaxChunks) throw std::length_error("string pool full");
        Entry* chunk = m_chunks[c].load(std::memory_order_relaxed);
        if (!chunk) {
            m_chunkStore.push_back(std::make_unique<Entry[]>(kChunkSize));
            chunk = m_chunkStore.back().get();
        }
        chunk[id & (kChunkSize - 1)] = data;
        m_chunks[c].store(chunk, std::memory_order_release);
        ++m_count;
        return id;
    }

    void GrowTo(size_t size) {
        std::vector<uint32_t> table(size, 0);
        for (uint32_t slot : m_table) {
            if (slot == 0) continue;
            Entry e = Get(slot & kIdMask);
            size_t i = Home(Hash(std::string_view(e, StoredSize(e))), size);
            while (table[i] != 0) i = i + 1 == size ? 0 : i + 1;
            table[i] = slot;
        }
        m_table.swap(table);
    }

    std::mutex m_mutex;
    std::atomic<Entry*>* const m_chunks = StrDirectory::Chunks();
    std::vector<std::unique_ptr<Entry[]>> m_chunkStore;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::vector<std::unique_ptr<char[]>> m_big;
    std::vector<std::unique_ptr<char[]>> m_stored;  // buffers taken from InternStored
    std::vector<uint32_t> m_table;
    size_t m_used = 0;
    size_t m_count = 0;
    size_t m_blockBytes = 0;
};

Pool& ThePool() {
    static Pool* pool = new Pool();  // never destroyed: handles outlive static destructors
    return *pool;
}

}  // namespace

uint32_t Str::Intern(std::string_view text) { return ThePool().Intern(text); }

void Str::InternMany(const std::string_view* texts, size_t count, Str* out) {
    std::vector<uint32_t> ids(count);
    ThePool().InternMany(texts, count, ids.data());
    for (size_t i = 0; i < count; ++i) out[i].m_id = ids[i];
}

void Str::InternStored(std::unique_ptr<char[]> buffer, size_t bufferSize, const std::string_view* texts, size_t count,
                       Str* out) {
    std::vector<uint32_t> ids(count);
    ThePool().InternStored(std::move(buffer), bufferSize, texts, count, ids.data());
    for (size_t i = 0; i < count; ++i) out[i].m_id = ids[i];
}

uint32_t Str::AddSegment(const Segment& segment, uint32_t preferredSlot) {
    static std::mutex mutex;
    if (segment.count > kSegmentIndexMask + 1) return 0;
    std::lock_guard lock(mutex);
    uint32_t slot = preferredSlot;
    if (slot >= kMaxSegments || segments[slot].load(std::memory_order_relaxed)) {
        slot = 0;
        while (slot < kMaxSegments && segments[slot].load(std::memory_order_relaxed)) ++slot;
        if (slot == kMaxSegments) return 0;
    }
    segments[slot].store(new Segment(segment), std::memory_order_release);  // never freed, as the pool
    return TagOfSlot(slot);
}

size_t Str::PoolCount() { return ThePool().Count(); }
size_t Str::PoolBytes() { return ThePool().Bytes(); }

}  // namespace ktv
