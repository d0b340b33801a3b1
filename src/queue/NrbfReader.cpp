/*
 * Walks an MS-NRBF stream once from front to back and fills an NrbfGraph with the objects it
 * defines. Run reads the header, then takes one record after another until the message end;
 * ReadObject and ValueRecord call each other for objects written inside members or elements. The
 * readers share the cursor m_pos, so each must consume exactly its own bytes, in stream order.
 * Library and class descriptions go into tables for later records to look up by id, while
 * references are stored as plain ids and checked in Finish. Damage in the stream is thrown as an
 * exception, which Read turns into an empty result with a message.
 */
#include "queue/NrbfReader.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <unordered_map>

namespace ktv {

namespace {

// Thrown from any depth of the recursion and caught only in Read, so the readers need no error
// returns. The text starts with the offset, as in "offset 17: object id 0".
struct Damage : std::runtime_error {
    Damage(size_t offset, const std::string& what)
        : std::runtime_error("offset " + std::to_string(offset) + ": " + what) {}
};

// The records that define an object. One list for the two places an object may appear, at the
// top level and as a member value or array element, so the two cannot drift apart; ReadObject
// reads each of them.
constexpr NrbfRecordType kObjectRecords[] = {
    NrbfRecordType::ClassWithId,
    NrbfRecordType::SystemClassWithMembers,
    NrbfRecordType::ClassWithMembers,
    NrbfRecordType::SystemClassWithMembersAndTypes,
    NrbfRecordType::ClassWithMembersAndTypes,
    NrbfRecordType::BinaryObjectString,
    NrbfRecordType::BinaryArray,
    NrbfRecordType::ArraySinglePrimitive,
    NrbfRecordType::ArraySingleObject,
    NrbfRecordType::ArraySingleString,
};

// kObjectRecords by type byte, for the test on every record read.
struct ObjectRecordTable {
    // One entry for each value a byte can take, so a type byte indexes it without a range check.
    bool is[256] = {};
    constexpr ObjectRecordTable() {
        for (NrbfRecordType t : kObjectRecords) is[static_cast<uint8_t>(t)] = true;
    }
};
constexpr ObjectRecordTable kObjectRecord;

// Admits 1 to 3 and 5 to 16. Primitive has a case for each of these, so the two must change
// together.
bool IsValuePrimitive(uint8_t p) {
    // 4 is unused; Null and String never travel as primitive values.
    return p >= 1 && p <= 16 && p != 4;
}

// The fewest stream bytes one value can take. It has to be a lower bound: ReadPrimitiveElements
// divides the bytes left by it, and a figure too high would reject sound arrays.
size_t PrimitiveMinSize(NrbfPrimitiveType p) {
    switch (p) {
        case NrbfPrimitiveType::Int16:
        case NrbfPrimitiveType::UInt16: return 2;
        case NrbfPrimitiveType::Int32:
        case NrbfPrimitiveType::UInt32:
        case NrbfPrimitiveType::Single: return 4;
        case NrbfPrimitiveType::Int64:
        case NrbfPrimitiveType::UInt64:
        case NrbfPrimitiveType::Double:
        case NrbfPrimitiveType::TimeSpan:
        case NrbfPrimitiveType::DateTime: return 8;
        default: return 1;  // Boolean, Byte, SByte, Char (1-4), Decimal (a string)
    }
}

// Appends UTF-8 text, each invalid sequence replaced by U+FFFD as .NET's decoder does, so
// everything downstream holds valid UTF-8.
void AppendUtf8(std::string& out, const uint8_t* p, size_t n) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    size_t i = 0;
    while (i < n) {
        // A run of ASCII is copied in one append; when the next byte is not ASCII, start equals i
        // and the append is empty.
        size_t start = i;
        while (i < n && p[i] < 0x80) ++i;
        out.append(reinterpret_cast<const char*>(p + start), i - start);
        if (i >= n) break;
        uint8_t c = p[i];
        size_t len = 0;
        uint32_t cp = 0;
        // The lead byte gives the length and the top bits of the code point. 0x80 to 0xC1 and 0xF5
        // upwards leave len at 0: continuation bytes, leads that could only start overlong forms,
        // and leads past U+10FFFF.
        if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1Fu;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0Fu;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07u;
        // The length is tested first so that the loop cannot read past the n bytes when the text
        // is cut off inside a sequence.
        bool ok = len != 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (p[i + k] & 0x3Fu);
        }
        // ED A0 80 gives 0xD800, a surrogate, and E0 80 80 gives 0, below 0x800; both pass the bit
        // tests above and are refused here. Two-byte forms need no lower bound, as their leads
        // start at 0xC2.
        if (ok) {
            // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
            if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                (cp >= 0xD800 && cp <= 0xDFFF))
                ok = false;
        }
        if (ok) {
            out.append(reinterpret_cast<const char*>(p + i), len);
            i += len;
        } else {
            // Only one byte is skipped, so a valid character that follows a broken sequence is
            // still decoded. A replacement writes three bytes for one, so the output can be longer
            // than the input.
            out.append(kReplacement, 3);
            ++i;
        }
    }
}

// Holds the state of one read; Run moves the graph out at the end, so a Parser serves for a single
// stream. It keeps m_pos at or below m_size and m_slots at or below maxSlots, which the unsigned
// subtractions in Left and ChargeSlots rely on.
class Parser {
public:
    Parser(std::span<const uint8_t> bytes, const NrbfLimits& limits)
        : m_p(bytes.data()), m_size(bytes.size()), m_limits(limits) {}

    NrbfGraph Run() {
        m_graph.Reserve(m_size / 8);  // an object takes at least ~8 bytes of the stream
        ReadHeader();
        for (;;) {
            size_t at = m_pos;
            uint8_t type = U8();
            // Objects between other records start at depth 0. They are already in the graph under
            // their id, so the id ReadObject returns is dropped.
            if (kObjectRecord.is[type]) {
                ReadObject(type, 0);
                continue;
            }
            switch (static_cast<NrbfRecordType>(type)) {
                case NrbfRecordType::MessageEnd:
                    // References can be judged only now, as they may point to objects written
                    // later. Bytes after the message end are not read.
                    Finish();
                    // m_graph is a member, so without the move it would be copied.
                    return std::move(m_graph);
                case NrbfRecordType::BinaryLibrary: ReadLibrary(); break;
                default:
                    throw Damage(at, std::string("unexpected record ") + NrbfRecordTypeName(type) + " (" +
                                         std::to_string(type) + ") between objects");
            }
        }
    }

private:
    // --- bytes -----------------------------------------------------------------------------
    size_t Left() const { return m_size - m_pos; }
    // Called before the bytes are touched. It compares with what is left instead of adding to
    // m_pos, so a huge n cannot wrap around.
    void Need(size_t n) {
        if (n > Left()) throw Damage(m_pos, "stream ends early (" + std::to_string(n) + " bytes needed, " +
                                                std::to_string(Left()) + " left)");
    }
    uint8_t U8() {
        Need(1);
        return m_p[m_pos++];
    }
    template <class T>
    T Le() {
        Need(sizeof(T));
        T v;
        // Copied with memcpy because a value in the stream need not be aligned for T.
        std::memcpy(&v, m_p + m_pos, sizeof(T));  // the stream is little-endian, as is every target
        m_pos += sizeof(T);
        return v;
    }
    int32_t I32() { return Le<int32_t>(); }

    // A count that each counted item spends at least `itemBytes` of the stream on.
    int32_t Count(const char* what, size_t itemBytes) {
        size_t at = m_pos;
        int32_t n = I32();
        if (n < 0) throw Damage(at, std::string("negative ") + what + " " + std::to_string(n));
        // Dividing avoids the overflow that n times itemBytes could bring: with 10 bytes left and
        // 4 per item, 2 pass and 3 throw. An itemBytes of 0 turns the test off, for array lengths
        // whose elements may be null runs or have a type not yet read.
        if (itemBytes && size_t(n) > Left() / itemBytes)
            throw Damage(at, std::string(what) + " " + std::to_string(n) + " exceeds the " +
                                 std::to_string(Left()) + " bytes left");
        return n;
    }

    // Seven bits per byte, lowest first, with the top bit set while more bytes follow: AC 02 gives
    // 0x2C + (2 << 7) = 300. The result is no larger than the bytes left, so String needs no
    // further check.
    size_t StringLength() {
        size_t at = m_pos;
        uint32_t value = 0;
        for (int i = 0; i < 5; ++i) {
            uint8_t b = U8();
            // Four bytes fill 28 bits, so the fifth may add only three more, for a greatest value
            // of 2^31 - 1.
            if (i == 4 && b > 0x07) throw Damage(at, "string length prefix out of range");
            value |= uint32_t(b & 0x7F) << (7 * i);
            if (!(b & 0x80)) {
                if (value > Left())
                    throw Damage(at, "string of " + std::to_string(value) + " bytes exceeds the " +
                                         std::to_string(Left()) + " bytes left");
                return value;
            }
        }
        throw Damage(at, "string length prefix longer than 5 bytes");
    }

    std::string String() {
        size_t n = StringLength();
        std::string s;
        s.reserve(n);
        AppendUtf8(s, m_p + m_pos, n);
        m_pos += n;
        return s;
    }

    // --- bookkeeping -----------------------------------------------------------------------
    void ChargeSlots(size_t n, size_t at) {
        // Callers charge before they reserve memory, because a few bytes can claim a great many
        // values: a null run of five bytes may stand for a million elements. Subtracting on the
        // limit's side keeps the sum from overflowing.
        if (n > m_limits.maxSlots - m_slots)
            throw Damage(at, "more than " + std::to_string(m_limits.maxSlots) + " values in the stream");
        m_slots += n;
    }

    // Called once the object is complete, so an object nested inside another enters the graph
    // before the one that holds it.
    void Register(int32_t id, NrbfObject object, size_t at) {
        if (id == 0) throw Damage(at, "object id 0");
        if (m_graph.Size() >= m_limits.maxObjects)
            throw Damage(at, "more than " + std::to_string(m_limits.maxObjects) + " objects in the stream");
        if (!m_graph.Insert(id, std::move(object)))
            throw Damage(at, "object id " + std::to_string(id) + " defined twice");
    }

    // A library record has to come before the first class or member type that names it; unlike
    // objects, libraries have no forward references.
    const std::string& Library(int32_t id, size_t at) {
        auto it = m_libraries.find(id);
        if (it == m_libraries.end()) throw Damage(at, "library id " + std::to_string(id) + " is not defined");
        return it->second;
    }

    // --- records ---------------------------------------------------------------------------
    void ReadHeader() {
        // Read once, ahead of the loop in Run, where a second header would be an unexpected
        // record.
        size_t at = m_pos;
        uint8_t type = U8();
        if (type != uint8_t(NrbfRecordType::SerializedStreamHeader))
            throw Damage(at, "not an MS-NRBF stream (first record " + std::to_string(type) + ")");
        m_graph.rootId = I32();
        I32();  // header id: carried, unused
        int32_t major = I32();
        int32_t minor = I32();
        if (major != 1 || minor != 0)
            throw Damage(at, "unsupported format version " + std::to_string(major) + "." + std::to_string(minor));
    }

    void ReadLibrary() {
        size_t at = m_pos;
        int32_t id = I32();
        std::string name = String();
        // An empty libraryName marks a system class in NrbfClassMeta, so a library without a name
        // could not be told from none.
        if (name.empty()) throw Damage(at, "library " + std::to_string(id) + " has no name");
        // Library ids have a table of their own, so one may equal an object id without a clash.
        if (!m_libraries.emplace(id, std::move(name)).second)
            throw Damage(at, "library id " + std::to_string(id) + " defined twice");
    }

    NrbfPrimitiveType PrimitiveTypeByte() {
        size_t at = m_pos;
        uint8_t p = U8();
        if (!IsValuePrimitive(p)) throw Damage(at, "bad primitive type " + std::to_string(p));
        return static_cast<NrbfPrimitiveType>(p);
    }

    // Reads the extra data that belongs to a type byte; String, Object, ObjectArray and
    // StringArray have none. Callers have checked that binaryType is at most PrimitiveArray, so
    // the cast yields a named value.
    NrbfMemberType AdditionalInfo(uint8_t binaryType) {
        NrbfMemberType t;
        t.binaryType = static_cast<NrbfBinaryType>(binaryType);
        switch (t.binaryType) {
            case NrbfBinaryType::Primitive:
            case NrbfBinaryType::PrimitiveArray: t.primitive = PrimitiveTypeByte(); break;
            case NrbfBinaryType::SystemClass: t.className = String(); break;
            case NrbfBinaryType::Class: {
                t.className = String();
                // Taken before the id is read, so that an unknown library is reported at its id
                // and not after it.
                size_t at = m_pos;
                t.libraryName = Library(I32(), at);
                break;
            }
            default: break;
        }
        return t;
    }

    // The stream lists the type bytes of all members first and their extra data after, hence two
    // passes. An Int32 and a string member are written 00 01 and then 08, as only the first has
    // extra data.
    std::vector<NrbfMemberType> MemberTypes(size_t count) {
        std::vector<uint8_t> binaryTypes(count);
        for (size_t i = 0; i < count; ++i) {
            size_t at = m_pos;
            binaryTypes[i] = U8();
            if (binaryTypes[i] > uint8_t(NrbfBinaryType::PrimitiveArray))
                throw Damage(at, "bad member type " + std::to_string(binaryTypes[i]));
        }
        std::vector<NrbfMemberType> types;
        types.reserve(count);
        for (size_t i = 0; i < count; ++i) types.push_back(AdditionalInfo(binaryTypes[i]));
        return types;
    }

    // Reads one bare value with no record byte in front. The type comes from the class or array
    // description or, for a boxed value, from the byte just before it.
    NrbfValue Primitive(NrbfPrimitiveType p) {
        size_t at = m_pos;
        switch (p) {
            case NrbfPrimitiveType::Boolean: return NrbfValue(U8() != 0);
            case NrbfPrimitiveType::Byte: return NrbfValue(U8());
            case NrbfPrimitiveType::SByte: return NrbfValue(Le<int8_t>());
            case NrbfPrimitiveType::Int16: return NrbfValue(Le<int16_t>());
            case NrbfPrimitiveType::UInt16: return NrbfValue(Le<uint16_t>());
            case NrbfPrimitiveType::Int32: return NrbfValue(Le<int32_t>());
            case NrbfPrimitiveType::UInt32: return NrbfValue(Le<uint32_t>());
            case NrbfPrimitiveType::Int64: return NrbfValue(Le<int64_t>());
            case NrbfPrimitiveType::UInt64: return NrbfValue(Le<uint64_t>());
            case NrbfPrimitiveType::Single: return NrbfValue(Le<float>());
            case NrbfPrimitiveType::Double: return NrbfValue(Le<double>());
            case NrbfPrimitiveType::TimeSpan: return NrbfValue(NrbfTimeSpan{Le<int64_t>()});
            case NrbfPrimitiveType::Decimal:
                return NrbfValue(NrbfDecimal{std::make_shared<const std::string>(String())});
            case NrbfPrimitiveType::Char: return NrbfValue(Char());
            case NrbfPrimitiveType::DateTime: {
                uint64_t raw = Le<uint64_t>();
                DateTime d;
                // The low 62 bits are ticks and the top two the kind, so ticks cannot be negative
                // and only the upper bound needs a test. A raw value whose first of 16 hex digits
                // is 4 has kind 1, Utc; kinds 2 and 3 both become Local.
                d.ticks = int64_t(raw & 0x3FFF'FFFF'FFFF'FFFFull);
                // Kind 3 is .NET's local time in the repeated hour of a DST change: still local.
                uint64_t kind = raw >> 62;
                d.kind = kind == 0 ? DateTimeKind::Unspecified : kind == 1 ? DateTimeKind::Utc : DateTimeKind::Local;
                if (d.ticks > DateTime::kMaxTicks)
                    throw Damage(at, "date-time ticks " + std::to_string(d.ticks) + " out of range");
                return NrbfValue(d);
            }
            default: break;
        }
        throw Damage(at, "bad primitive type " + std::to_string(int(p)));
    }

    NrbfChar Char() {
        // One UTF-16 unit written as UTF-8: 1 to 3 bytes (4 for a pair, which .NET never writes here).
        uint8_t c = U8();
        // 0x80 to 0xBF cannot start a character and give length 0. E2 82 AC has length 3 and gives
        // (((2 << 6) | 2) << 6) | 0x2C = 0x20AC.
        size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        if (len == 0) return NrbfChar{0xFFFD};
        uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
        for (size_t k = 1; k < len; ++k) {
            uint8_t b = U8();
            if ((b & 0xC0) != 0x80) return NrbfChar{0xFFFD};
            cp = (cp << 6) | (b & 0x3Fu);
        }
        // A four-byte form can reach 0x1FFFFF, past the last code point, so the range is tested at
        // the end.
        return NrbfChar{cp > 0x10FFFF ? char32_t(0xFFFD) : char32_t(cp)};
    }

    // A non-primitive member value or array element: null, a reference, a boxed primitive or an
    // object written in place. Null runs (arrays only) come back through *nullRun.
    NrbfValue ValueRecord(int depth, int32_t* nullRun) {
        for (;;) {
            size_t at = m_pos;
            uint8_t type = U8();
            // The object goes into the graph and the value keeps only its id, so an object written
            // in place and one referred to look the same to users of the graph.
            if (kObjectRecord.is[type]) return NrbfRef{ReadObject(type, depth)};
            switch (static_cast<NrbfRecordType>(type)) {
                case NrbfRecordType::BinaryLibrary: ReadLibrary(); continue;  // may precede the object
                case NrbfRecordType::ObjectNull: return NrbfNull{};
                case NrbfRecordType::MemberReference: {
                    int32_t id = I32();
                    if (id == 0) throw Damage(at, "reference to object id 0");
                    // The id may belong to an object further on in the stream; Finish tests it.
                    return NrbfRef{id};
                }
                case NrbfRecordType::MemberPrimitiveTyped: return Primitive(PrimitiveTypeByte());
                case NrbfRecordType::ObjectNullMultiple256:
                case NrbfRecordType::ObjectNullMultiple: {
                    int32_t n = type == uint8_t(NrbfRecordType::ObjectNullMultiple256) ? int32_t(U8()) : I32();
                    // Class members pass no nullRun, since each of them must have a value record
                    // of its own.
                    if (!nullRun) throw Damage(at, "null run outside an array");
                    // A run is at least 1, which lets ReadRecordElements tell it from a single
                    // value by run > 0.
                    if (n <= 0) throw Damage(at, "null run of " + std::to_string(n));
                    *nullRun = n;
                    return NrbfNull{};
                }
                default:
                    throw Damage(at, std::string("unexpected record ") + NrbfRecordTypeName(type) + " (" +
                                         std::to_string(type) + ") as a value");
            }
        }
    }

    // Reads an object record whose type byte was just read; returns its id.
    int32_t ReadObject(uint8_t type, int depth) {
        // The type byte is already consumed; stepping back makes errors point at the start of the
        // record.
        size_t at = m_pos - 1;
        // Nesting uses the call stack, and this bounds it. With maxDepth 64, an object at depth 64
        // is read and one at 65 throws.
        if (depth > m_limits.maxDepth)
            throw Damage(at, "records nested deeper than " + std::to_string(m_limits.maxDepth));
        switch (static_cast<NrbfRecordType>(type)) {
            case NrbfRecordType::BinaryObjectString: {
                int32_t id = I32();
                NrbfStringObject s{String()};
                Register(id, std::move(s), at);
                return id;
            }
            case NrbfRecordType::ClassWithId: {
                int32_t id = I32();
                size_t metaAt = m_pos;
                int32_t metadataId = I32();
                // The metadata id is the object id of an earlier record that carried a class
                // description. Objects written as ClassWithId add no entry of their own, so their
                // ids are not found here.
                auto it = m_metas.find(metadataId);
                if (it == m_metas.end())
                    throw Damage(metaAt, "class metadata id " + std::to_string(metadataId) + " is not defined");
                std::shared_ptr<const NrbfClassMeta> meta = it->second;
                return ReadClassValues(id, std::move(meta), depth, at);
            }
            case NrbfRecordType::SystemClassWithMembers:
            case NrbfRecordType::ClassWithMembers:
            case NrbfRecordType::SystemClassWithMembersAndTypes:
            case NrbfRecordType::ClassWithMembersAndTypes: {
                auto recordType = static_cast<NrbfRecordType>(type);
                bool withTypes = recordType == NrbfRecordType::SystemClassWithMembersAndTypes ||
                                 recordType == NrbfRecordType::ClassWithMembersAndTypes;
                bool system = recordType == NrbfRecordType::SystemClassWithMembers ||
                              recordType == NrbfRecordType::SystemClassWithMembersAndTypes;
                int32_t id = I32();
                auto meta = std::make_shared<NrbfClassMeta>();
                meta->name = String();
                // A name takes at least its one-byte length prefix, hence 1 byte per member.
                int32_t count = Count("member count", 1);
                meta->memberNames.reserve(size_t(count));
                for (int32_t i = 0; i < count; ++i) meta->memberNames.push_back(String());
                if (withTypes) meta->memberTypes = MemberTypes(size_t(count));
                if (!system) {
                    size_t libAt = m_pos;
                    meta->libraryName = Library(I32(), libAt);
                }
                // Entered before the values are read, because an object nested in them may be of
                // the same class and give this id as its metadata. The object itself is registered
                // after its values.
                if (!m_metas.emplace(id, meta).second)
                    throw Damage(at, "object id " + std::to_string(id) + " defined twice");
                return ReadClassValues(id, std::move(meta), depth, at);
            }
            case NrbfRecordType::BinaryArray: return ReadBinaryArray(depth, at);
            case NrbfRecordType::ArraySinglePrimitive: {
                int32_t id = I32();
                int32_t length = Count("array length", 0);
                NrbfArrayObject a;
                a.elementType = std::make_shared<const NrbfMemberType>(NrbfMemberType::Primitive(PrimitiveTypeByte()));
                a.lengths = {length};
                ReadPrimitiveElements(a, size_t(length), at);
                Register(id, std::move(a), at);
                return id;
            }
            case NrbfRecordType::ArraySingleObject:
            case NrbfRecordType::ArraySingleString: {
                int32_t id = I32();
                int32_t length = Count("array length", 0);
                NrbfArrayObject a;
                a.elementType = std::make_shared<const NrbfMemberType>(type == uint8_t(NrbfRecordType::ArraySingleObject) ? NrbfMemberType::Object()
                                                                                    : NrbfMemberType::String());
                a.lengths = {length};
                ReadRecordElements(a, size_t(length), depth, at);
                Register(id, std::move(a), at);
                return id;
            }
            default: break;
        }
        throw Damage(at, std::string("record ") + NrbfRecordTypeName(type) + " is not an object");
    }

    int32_t ReadClassValues(int32_t id, std::shared_ptr<const NrbfClassMeta> meta, int depth, size_t at) {
        size_t count = meta->memberNames.size();
        // Charged before the reserve: a ClassWithId record spends only nine bytes before its
        // values, however many members its class has.
        ChargeSlots(count, at);
        NrbfClassObject o;
        o.values.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            // Only members declared Primitive are written bare. The others, and all members when
            // the stream gave no types, come as records with a type byte.
            if (!meta->memberTypes.empty() && meta->memberTypes[i].binaryType == NrbfBinaryType::Primitive)
                o.values.push_back(Primitive(meta->memberTypes[i].primitive));
            else
                o.values.push_back(ValueRecord(depth + 1, nullptr));
        }
        // Moved only after the loop, which still reads the member types through it.
        o.meta = std::move(meta);
        Register(id, std::move(o), at);
        return id;
    }

    int32_t ReadBinaryArray(int depth, size_t at) {
        int32_t id = I32();
        size_t kindAt = m_pos;
        uint8_t kind = U8();
        if (kind > 5) throw Damage(kindAt, "bad array kind " + std::to_string(kind));
        // Each dimension spends four bytes on its length, so the bytes left already bound the rank
        // before the test for 1 to 32.
        int32_t rank = Count("array rank", 4);
        if (rank < 1 || rank > 32) throw Damage(kindAt, "array rank " + std::to_string(rank));
        NrbfArrayObject a;
        a.lengths.clear();
        size_t total = 1;
        for (int32_t i = 0; i < rank; ++i) {
            size_t lenAt = m_pos;
            int32_t n = Count("array length", 0);
            a.lengths.push_back(n);
            // Dividing keeps total within maxSlots and free of overflow. With the default limit of
            // 1048576, 1024 by 1024 passes, while 1024 by 1025 throws because 1048576 / 1025 is
            // 1023. A length of 0 makes total 0, and the array has no elements.
            if (n != 0 && total > m_limits.maxSlots / size_t(n))
                throw Damage(lenAt, "array of more than " + std::to_string(m_limits.maxSlots) + " elements");
            total *= size_t(n);
        }
        // The bounds still have to be consumed, or the element type would be read from the wrong
        // place.
        if (kind >= 3)  // the offset kinds carry lower bounds, which nothing of ours uses
            for (int32_t i = 0; i < rank; ++i) I32();
        size_t typeAt = m_pos;
        uint8_t binaryType = U8();
        if (binaryType > uint8_t(NrbfBinaryType::PrimitiveArray))
            throw Damage(typeAt, "bad array element type " + std::to_string(binaryType));
        a.elementType = std::make_shared<const NrbfMemberType>(AdditionalInfo(binaryType));
        if (a.elementType->binaryType == NrbfBinaryType::Primitive)
            ReadPrimitiveElements(a, total, at);
        else
            ReadRecordElements(a, total, depth, at);
        Register(id, std::move(a), at);
        return id;
    }

    void ReadPrimitiveElements(NrbfArrayObject& a, size_t total, size_t at) {
        NrbfPrimitiveType p = a.elementType->primitive;
        // Bare values cannot be shortened by null runs, so the whole array must fit in the bytes
        // left: 100 bytes allow 25 Int32 values. This is settled before memory is reserved.
        if (total > Left() / PrimitiveMinSize(p))
            throw Damage(at, "array of " + std::to_string(total) + " " + NrbfPrimitiveTypeName(p) + " exceeds the " +
                                 std::to_string(Left()) + " bytes left");
        ChargeSlots(total, at);
        a.elements.reserve(total);
        for (size_t i = 0; i < total; ++i) a.elements.push_back(Primitive(p));
    }

    void ReadRecordElements(NrbfArrayObject& a, size_t total, int depth, size_t at) {
        // The bytes left set no bound here, as null runs may fill the array, so the slot budget is
        // what limits the reserve. All elements are charged at once; the runs below cost nothing
        // more.
        ChargeSlots(total, at);
        a.elements.reserve(total);
        while (a.elements.size() < total) {
            size_t elemAt = m_pos;
            int32_t run = 0;
            NrbfValue v = ValueRecord(depth + 1, &run);
            if (run > 0) {
                // The loop condition keeps the difference above 0. With 10 elements and 4 read, a
                // run of 6 completes the array and one of 7 throws.
                if (size_t(run) > total - a.elements.size())
                    throw Damage(elemAt, "null run of " + std::to_string(run) + " past the array's end");
                a.elements.resize(a.elements.size() + size_t(run), NrbfNull{});
            } else {
                a.elements.push_back(std::move(v));
            }
        }
    }

    // Every reference must land on an object; the root must be one.
    void Finish() {
        // Only the root's presence is tested, not its kind.
        if (!m_graph.Find(m_graph.rootId))
            throw Damage(m_pos, "root object id " + std::to_string(m_graph.rootId) + " is not defined");
        auto check = [&](const std::vector<NrbfValue>& values, int32_t owner) {
            for (const NrbfValue& v : values) {
                const NrbfRef* r = std::get_if<NrbfRef>(&v);
                if (r && !m_graph.Find(r->id))
                    throw Damage(m_pos, "object " + std::to_string(owner) + " refers to id " + std::to_string(r->id) +
                                            ", which nothing defines");
            }
        };
        // Strings hold no values, so class members and array elements are the only places where a
        // reference can sit.
        m_graph.ForEach([&](int32_t id, const NrbfObject& object) {
            if (auto* c = std::get_if<NrbfClassObject>(&object)) check(c->values, id);
            else if (auto* a = std::get_if<NrbfArrayObject>(&object)) check(a->elements, id);
        });
    }

    // Points into the caller's buffer, which must outlive the Parser. Text is copied out, so the
    // finished graph does not depend on the buffer.
    const uint8_t* m_p;
    size_t m_size;
    size_t m_pos = 0;
    NrbfLimits m_limits;
    // Values charged so far over the whole stream; it does not go down when an object ends.
    size_t m_slots = 0;
    NrbfGraph m_graph;
    std::unordered_map<int32_t, std::string> m_libraries;
    // Keyed by the id of the object whose record carried the description, not by class name.
    std::unordered_map<int32_t, std::shared_ptr<const NrbfClassMeta>> m_metas;
};

}  // namespace

// On failure the partly filled graph is dropped with the parser. The error pointer may be null,
// and its string is left as it was when the read succeeds.
std::optional<NrbfGraph> NrbfReader::Read(std::span<const uint8_t> bytes, std::string* error,
                                          const NrbfLimits& limits) {
    try {
        Parser parser(bytes, limits);
        return parser.Run();
    } catch (const Damage& e) {
        if (error) *error = e.what();
    } catch (const std::bad_alloc&) {
        if (error) *error = "out of memory while reading the stream";
    }
    return std::nullopt;
}

}  // namespace ktv
