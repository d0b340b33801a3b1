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
        const char* data;
        if (m_id & kSegmentBit) {
            const Segment* s = segments[(m_id >> kSegmentShift) & (kMaxSegments - 1)].load(std::memory_order_acquire);
            data = s->base + s->offsets[m_id & kSegmentIndexMask];
        } else {
            data = directory[m_id >> kChunkBits].load(std::memory_order_acquire)[m_id & (kChunkSize - 1)];
        }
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

    // Within the pool, and within one segment, equal text is an equal id; texts of two different
    // spaces (the pool, a segment) are compared by content. (Pool ids stay below the segment bit,
    // so two pool texts never reach the content comparison.)
    friend bool operator==(Str a, Str b) {
        return a.m_id == b.m_id ||
               (((a.m_id ^ b.m_id) >> kSegmentShift) != 0 && ((a.m_id | b.m_id) & kSegmentBit) != 0 && a.view() == b.view());
    }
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
    // A segment: a read-only table of texts that stays where it lies (a mapped catalogue file),
    // in the pool's layout: text i's chars at base + offsets[i], its 4-byte length just before
    // them and a NUL after. Entry 0 is the empty text and is never handed out (Str() is). The
    // table must stay readable for the rest of the run. A segment's texts are not interned: a
    // Str of a segment and one of the pool with the same text compare equal by content.
    struct Segment {
        const char* base;
        const uint32_t* offsets;
        uint32_t count;
    };
    // The tag to combine with an index (FromSegment), or 0 when every segment slot is taken or
    // the table is too large (the caller then interns the texts instead). With a preferred slot
    // the segment takes that one when it is free (handles stored in a file name it), else the
    // lowest free one; the caller compares the tag with TagOfSlot to know which.
    static uint32_t AddSegment(const Segment& segment, uint32_t preferredSlot = kMaxSegments);
    static constexpr uint32_t TagOfSlot(uint32_t slot) { return kSegmentBit | (slot << kSegmentShift); }
    static Str FromSegment(uint32_t tag, uint32_t index) {
        Str s;
        s.m_id = index == 0 ? 0 : tag | index;
        return s;
    }
    static Str FromHandle(uint32_t handle) {  // a handle() of a Str of this run
        Str s;
        s.m_id = handle;
        return s;
    }
    static constexpr uint32_t kSegmentBit = 0x80000000u;
    static constexpr uint32_t kSegmentShift = 22;  // 2^22 texts in a segment, 512 segments
    static constexpr uint32_t kMaxSegments = 512;
    static constexpr uint32_t kSegmentIndexMask = (1u << kSegmentShift) - 1;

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
    static std::atomic<const Segment*> segments[kMaxSegments];
    uint32_t m_id = 0;
};

inline std::string operator+(const std::string& a, Str b) { return a + std::string(b.view()); }
inline std::string operator+(Str a, const std::string& b) { return std::string(a.view()) + b; }

}  // namespace ktv
