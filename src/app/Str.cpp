#include "app/Str.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace ktv {

namespace {

// Texts live in large blocks ([chars][NUL]); the directory maps handle -> (pointer, length)
// in fixed chunks that never move, so readers need no lock.
struct Entry {
    const char* data;
    uint32_t size;
};

constexpr uint32_t kChunkBits = 16;
constexpr uint32_t kChunkSize = 1u << kChunkBits;
constexpr uint32_t kMaxChunks = 1u << 14;  // 2^30 texts
constexpr size_t kBlockSize = 1u << 20;

uint64_t Hash(std::string_view s) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a, then a finaliser for the table index
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

class Pool {
public:
    Pool() {
        m_chunks = std::make_unique<std::atomic<Entry*>[]>(kMaxChunks);
        Append(std::string_view());  // handle 0 is the empty text
        m_table.assign(1024, 0);
    }

    uint32_t Intern(std::string_view s) {
        if (s.empty()) return 0;
        std::lock_guard lock(m_mutex);
        return InternLocked(s);
    }

    void InternMany(const std::string_view* texts, size_t n, Str* out, uint32_t* ids) {
        std::lock_guard lock(m_mutex);
        // Size the table for the whole batch once: growing step by step rehashes every text
        // again at each doubling, which dominated a catalogue load.
        size_t size = m_table.size();
        while ((m_count + n) * 2 > size) size *= 2;
        if (size != m_table.size()) GrowTo(size);
        for (size_t i = 0; i < n; ++i) ids[i] = texts[i].empty() ? 0 : InternLocked(texts[i]);
        (void)out;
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
        return m_blockBytes + m_table.size() * sizeof(uint32_t) + (m_count / kChunkSize + 1) * kChunkSize * sizeof(Entry);
    }

private:
    uint32_t InternLocked(std::string_view s) {
        uint64_t h = Hash(s);
        size_t mask = m_table.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            uint32_t id = m_table[i];
            if (id == 0) {
                id = Append(s);
                m_table[i] = id;
                if ((m_count - 1) * 2 > m_table.size()) Grow();
                return id;
            }
            Entry e = Get(id);
            if (e.size == s.size() && std::memcmp(e.data, s.data(), s.size()) == 0) return id;
        }
    }

    uint32_t Append(std::string_view s) {
        if (s.size() > UINT32_MAX - 1) throw std::length_error("text too long for the string pool");
        size_t need = s.size() + 1;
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
        std::memcpy(dst, s.data(), s.size());
        dst[s.size()] = '\0';
        uint32_t id = static_cast<uint32_t>(m_count);
        uint32_t c = id >> kChunkBits;
        if (c >= kMaxChunks) throw std::length_error("string pool full");
        Entry* chunk = m_chunks[c].load(std::memory_order_relaxed);
        if (!chunk) {
            m_chunkStore.push_back(std::make_unique<Entry[]>(kChunkSize));
            chunk = m_chunkStore.back().get();
        }
        chunk[id & (kChunkSize - 1)] = Entry{dst, static_cast<uint32_t>(s.size())};
        m_chunks[c].store(chunk, std::memory_order_release);
        ++m_count;
        return id;
    }

    void Grow() { GrowTo(m_table.size() * 2); }

    void GrowTo(size_t size) {
        std::vector<uint32_t> table(size, 0);
        size_t mask = table.size() - 1;
        for (uint32_t id : m_table) {
            if (id == 0) continue;
            Entry e = Get(id);
            size_t i = Hash(std::string_view(e.data, e.size)) & mask;
            while (table[i] != 0) i = (i + 1) & mask;
            table[i] = id;
        }
        m_table.swap(table);
    }

    std::mutex m_mutex;
    std::unique_ptr<std::atomic<Entry*>[]> m_chunks;
    std::vector<std::unique_ptr<Entry[]>> m_chunkStore;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::vector<std::unique_ptr<char[]>> m_big;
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

std::string_view Str::view() const {
    static const char empty[1] = {'\0'};
    if (m_id == 0) return std::string_view(empty, 0);
    Entry e = ThePool().Get(m_id);
    return std::string_view(e.data, e.size);
}

uint32_t Str::Intern(std::string_view text) { return ThePool().Intern(text); }

void Str::InternMany(const std::string_view* texts, size_t count, Str* out) {
    std::vector<uint32_t> ids(count);
    ThePool().InternMany(texts, count, out, ids.data());
    for (size_t i = 0; i < count; ++i) out[i].m_id = ids[i];
}

size_t Str::PoolCount() { return ThePool().Count(); }
size_t Str::PoolBytes() { return ThePool().Bytes(); }

}  // namespace ktv
