#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace ktv {

// Why a value could not be read (or written: a value the peer would refuse is not sent).
enum class WireError : uint8_t {
    None,
    Truncated,       // the bytes end inside a value
    NegativeLength,  // a string length or array count below zero
    TooLong,         // over the string or array bound
    InvalidUtf8,
    InvalidBool,  // a bool byte other than 0 or 1
    NotFinite,    // NaN or infinity: no call of ours carries one
    TrailingBytes,
};

const char* WireErrorText(WireError error);

struct WireLimits {
    static constexpr int32_t kMaxStringBytes = 256 * 1024;
    static constexpr int32_t kMaxArrayCount = 65536;
    static constexpr int32_t kMaxBlobBytes = 1024 * 1024;  // a frame cannot carry more anyway
};

bool IsValidUtf8(std::string_view text);

// A record lists its fields in wire order, e.g.
//   static constexpr auto wireFields = std::make_tuple(&SongDataMirror::songDataID, &SongDataMirror::isYoutube);
template <class T>
concept WireRecord = requires { std::tuple_size<std::remove_cvref_t<decltype(T::wireFields)>>::value; };

namespace detail {
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class>
inline constexpr bool kNoWireEncoding = false;

// The fewest bytes a value can take on the wire: lets a reader refuse a count that the
// remaining bytes cannot hold before it allocates anything.
template <class T>
constexpr size_t MinWireSize() {
    if constexpr (std::is_same_v<T, bool>) {
        return 1;
    } else if constexpr (WireRecord<T>) {
        return std::apply([](auto... m) { return (size_t{0} + ... + MinWireSize<std::remove_cvref_t<decltype(std::declval<T>().*m)>>()); },
                          T::wireFields);
    } else {
        return 4;  // int32, uint32, float, and the length or count in front of strings and arrays
    }
}
}  // namespace detail

// Little-endian int32/uint32/float, bool as one byte, strings as int32 byte length + UTF-8,
// arrays as int32 count + elements, records field by field.
class WireWriter {
public:
    void WriteByte(uint8_t value) { m_bytes.push_back(value); }
    void WriteInt32(int32_t value) { WriteUInt32(static_cast<uint32_t>(value)); }
    void WriteUInt32(uint32_t value);
    void WriteFloat(float value);
    void WriteBool(bool value) { WriteByte(value ? 1 : 0); }
    void WriteString(std::string_view text);
    // int32 length + raw bytes (internal envelopes only).
    void WriteBlob(std::span<const uint8_t> bytes);
    void WriteRaw(std::span<const uint8_t> bytes) { m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end()); }

    template <class T>
    void Write(const T& value);

    bool Failed() const { return m_error != WireError::None; }
    WireError Error() const { return m_error; }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    std::vector<uint8_t> Take() { return std::move(m_bytes); }

private:
    void Fail(WireError error) {
        if (m_error == WireError::None) m_error = error;
    }
    std::vector<uint8_t> m_bytes;
    WireError m_error = WireError::None;
};

// Reads what WireWriter writes. The first error sticks: later reads fail at once, so a
// caller may read a whole record and check once.
class WireReader {
public:
    explicit WireReader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

    bool ReadByte(uint8_t& value);
    bool ReadInt32(int32_t& value);
    bool ReadUInt32(uint32_t& value);
    bool ReadFloat(float& value);
    bool ReadBool(bool& value);
    bool ReadString(std::string& text);
    bool ReadBlob(std::vector<uint8_t>& bytes);

    template <class T>
    bool Read(T& value);

    // Fails with TrailingBytes unless everything has been read.
    bool ExpectEnd();
    std::span<const uint8_t> ReadRest();

    bool Failed() const { return m_error != WireError::None; }
    WireError Error() const { return m_error; }
    size_t ErrorOffset() const { return m_errorOffset; }
    size_t Offset() const { return m_offset; }
    size_t Remaining() const { return m_bytes.size() - m_offset; }

private:
    bool Fail(WireError error);
    bool ReadCount(int32_t& count, int32_t limit);
    std::span<const uint8_t> m_bytes;
    size_t m_offset = 0;
    WireError m_error = WireError::None;
    size_t m_errorOffset = 0;
};

template <class T>
void WireWriter::Write(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        WriteBool(value);
    } else if constexpr (std::is_same_v<T, int32_t>) {
        WriteInt32(value);
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        WriteUInt32(value);
    } else if constexpr (std::is_same_v<T, float>) {
        WriteFloat(value);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        WriteString(std::string_view(value));
    } else if constexpr (detail::IsVector<T>::value) {
        if (value.size() > static_cast<size_t>(WireLimits::kMaxArrayCount)) {
            Fail(WireError::TooLong);
            return;
        }
        WriteInt32(static_cast<int32_t>(value.size()));
        for (const auto& element : value) {
            if constexpr (std::is_same_v<typename T::value_type, bool>) {
                WriteBool(element);
            } else {
                Write(element);
            }
        }
    } else if constexpr (WireRecord<T>) {
        std::apply([&](auto... member) { (Write(value.*member), ...); }, T::wireFields);
    } else {
        static_assert(detail::kNoWireEncoding<T>, "no wire encoding for this type");
    }
}

template <class T>
bool WireReader::Read(T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return ReadBool(value);
    } else if constexpr (std::is_same_v<T, int32_t>) {
        return ReadInt32(value);
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        return ReadUInt32(value);
    } else if constexpr (std::is_same_v<T, float>) {
        return ReadFloat(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return ReadString(value);
    } else if constexpr (detail::IsVector<T>::value) {
        using Element = typename T::value_type;
        int32_t count = 0;
        if (!ReadCount(count, WireLimits::kMaxArrayCount)) return false;
        if (static_cast<size_t>(count) * detail::MinWireSize<Element>() > Remaining()) return Fail(WireError::Truncated);
        value.clear();
        value.reserve(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            Element element{};
            if (!Read(element)) return false;
            value.push_back(std::move(element));
        }
        return true;
    } else if constexpr (WireRecord<T>) {
        return std::apply([&](auto... member) { return (Read(value.*member) && ...); }, T::wireFields);
    } else {
        static_assert(detail::kNoWireEncoding<T>, "no wire encoding for this type");
        return false;
    }
}

}  // namespace ktv
