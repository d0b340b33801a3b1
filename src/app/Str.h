#pragma once
#include <cstdint>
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

    std::string_view view() const;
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
    static size_t PoolCount();  // distinct texts held
    static size_t PoolBytes();  // bytes held by the pool

private:
    static uint32_t Intern(std::string_view text);
    uint32_t m_id = 0;
};

inline std::string operator+(const std::string& a, Str b) { return a + std::string(b.view()); }
inline std::string operator+(Str a, const std::string& b) { return std::string(a.view()) + b; }

}  // namespace ktv
