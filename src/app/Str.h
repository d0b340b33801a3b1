#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace ktv {

// An immutable, interned string held as a 4-byte handle. A catalogue of 100k songs carries
// ~40 text fields per record, most of them repeated ("", "0", languages, singers); interning
// keeps a record small and makes equal texts share storage. The pool is process-wide and
// never shrinks, so a handle stays valid for the whole run and across Services instances;
// loading the same catalogue again adds nothing.
class Str {
public:
    Str() = default;
    Str(std::string_view text) : m_id(Intern(text)) {}  // NOLINT: implicit, reads like a string
    Str(const char* text) : Str(std::string_view(text)) {}
    Str(const std::string& text) : Str(std::string_view(text)) {}

    // Inline: queries and the index build read texts by the million.
    std::string_view view() const {
        if (m_id == 0) return std::string_view("", 0);
        const char* data = directory[m_id >> kChunkBits].load(std::memory_order_acquire)[m_id & (kChunkSize - 1)];
        uint32_t size;
        std::memcpy(&size, data - sizeof size, sizeof size);  // the pool keeps the length before the chars
        return std::string_view(data, size);
    }
    std::string str() const { return std::string(view()); }
    operator std::string_view() const { return view(); }  // NOLINT
    const char* c_str() const { return view().data(); }  // always NUL-terminated
    size_t size() const { return view().size(); }
    bool empty() const { return m_id == 0; }
    uint32_t handle() const { return m_id; }

    friend bool operator==(Str a, Str b) { return a.m_id == b.m_id; }  // interned: equal text, equal id
    friend bool operator==(Str a, std::string_view b) { return a.view() == b; }
    friend bool operator==(Str a, const std::string& b) { return a.view() == std::string_view(b); }
    friend bool operator==(Str a, const char* b) { return a.view() == std::string_view(b); }
    friend auto operator<=>(Str a, Str b) { return a.view() <=> b.view(); }

    // Interns many texts under one lock (the asset load).
    static void InternMany(const std::string_view* texts, size_t count, Str* out);
    // As InternMany, for texts that lie in buffer laid out as the pool stores them: each one
    // preceded by its length (4 bytes, host order) and followed by a NUL. The texts new to the
    // pool are kept where they lie instead of copied, and the pool takes the buffer when it
    // keeps any; a buffer whose texts the pool mostly holds already is copied from and freed.
    static void InternStored(std::unique_ptr<char[]> buffer, size_t bufferSize, const std::string_view* texts,
                             size_t count, Str* out);
    static size_t PoolCount();  // distinct texts held
    static size_t PoolBytes();  // bytes held by the pool

    static constexpr uint32_t kChunkBits = 14;
    static constexpr uint32_t kChunkSize = 1u << kChunkBits;
    static constexpr uint32_t kMaxChunks = 1u << 10;  // 2^24 texts

private:
    friend struct StrDirectory;
    static uint32_t Intern(std::string_view text);
    // Handle -> chars, in fixed chunks that never move, so readers need no lock (Str.cpp).
    static std::atomic<const char**> directory[kMaxChunks];
    uint32_t m_id = 0;
};

inline std::string operator+(const std::string& a, Str b) { return a + std::string(b.view()); }
inline std::string operator+(Str a, const std::string& b) { return std::string(a.view()) + b; }

}  // namespace ktv
