/*
 * Serialises an object graph into an NRBF stream, starting from the root. Write runs a fresh
 * Emitter, which takes slots from a queue and writes one class or array record for each; a
 * reference met on the way gets a stream id and queues its target the first time. Strings are the
 * exception and are written in place at their first use. Objects, strings and libraries draw their
 * ids from one counter, and a library's record must come before the record that names it. A graph
 * that cannot be expressed throws, and Write then returns nothing instead of a partial stream.
 */
#include "queue/NrbfWriter.h"

#include <cstring>
#include <deque>
#include <limits>
#include <stdexcept>
#include <unordered_map>

namespace ktv {

namespace {

// Thrown from any depth of the Emitter when the graph breaks a rule of the format; Write catches
// it and passes on its message.
struct Invalid : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The primitive type a boxed value travels as (MemberPrimitiveTyped); Null for non-primitives.
NrbfPrimitiveType PrimitiveOf(const NrbfValue& v) {
    // References give Null as well, so Raw refuses them where a primitive member is declared.
    struct Visitor {
        NrbfPrimitiveType operator()(NrbfNull) const { return NrbfPrimitiveType::Null; }
        NrbfPrimitiveType operator()(NrbfRef) const { return NrbfPrimitiveType::Null; }
        NrbfPrimitiveType operator()(bool) const { return NrbfPrimitiveType::Boolean; }
        NrbfPrimitiveType operator()(uint8_t) const { return NrbfPrimitiveType::Byte; }
        NrbfPrimitiveType operator()(int8_t) const { return NrbfPrimitiveType::SByte; }
        NrbfPrimitiveType operator()(int16_t) const { return NrbfPrimitiveType::Int16; }
        NrbfPrimitiveType operator()(uint16_t) const { return NrbfPrimitiveType::UInt16; }
        NrbfPrimitiveType operator()(int32_t) const { return NrbfPrimitiveType::Int32; }
        NrbfPrimitiveType operator()(uint32_t) const { return NrbfPrimitiveType::UInt32; }
        NrbfPrimitiveType operator()(int64_t) const { return NrbfPrimitiveType::Int64; }
        NrbfPrimitiveType operator()(uint64_t) const { return NrbfPrimitiveType::UInt64; }
        NrbfPrimitiveType operator()(float) const { return NrbfPrimitiveType::Single; }
        NrbfPrimitiveType operator()(double) const { return NrbfPrimitiveType::Double; }
        NrbfPrimitiveType operator()(NrbfChar) const { return NrbfPrimitiveType::Char; }
        NrbfPrimitiveType operator()(NrbfTimeSpan) const { return NrbfPrimitiveType::TimeSpan; }
        NrbfPrimitiveType operator()(const NrbfDecimal&) const { return NrbfPrimitiveType::Decimal; }
        NrbfPrimitiveType operator()(const DateTime&) const { return NrbfPrimitiveType::DateTime; }
    };
    return std::visit(Visitor{}, v);
}

// Good for a single Run, which moves the output away and leaves the counter and id tables filled.
// It holds the graph by reference, so the graph must outlive it.
class Emitter {
public:
    explicit Emitter(const NrbfGraph& graph) : m_g(graph) {}

    std::vector<uint8_t> Run() {
        uint32_t root = m_g.SlotOf(m_g.rootId);
        if (root == NrbfGraph::kNoSlot)
            throw Invalid("the root id " + std::to_string(m_g.rootId) + " is not in the graph");
        // Both tables are indexed by graph slot, not by graph id. Stream ids are dealt out anew in
        // the order objects are met, so they need not equal the ids in the graph.
        m_sid.assign(m_g.Size(), 0);
        m_written.assign(m_g.Size(), 0);
        // A guess that saves reallocations; the buffer still grows when the stream is longer.
        m_out.reserve(4096 + 64 * m_g.Size());
        U8(uint8_t(NrbfRecordType::SerializedStreamHeader));
        I32(1);   // root id: the root is numbered first
        I32(-1);  // header id, as .NET writes it
        // The format's major version 1, followed by minor version 0.
        I32(1);
        I32(0);
        // Must be the first id taken, because the header above has already promised that the root
        // is number 1.
        m_sid[root] = m_next++;
        m_pending.push_back(root);
        // Writing a record may queue further slots, so the loop ends when no new object turns up.
        // Using a queue instead of recursion keeps long reference chains off the call stack, and
        // cycles end because a slot with an id is not queued again.
        while (!m_pending.empty()) {
            uint32_t slot = m_pending.front();
            m_pending.pop_front();
            WriteTop(slot);
        }
        U8(uint8_t(NrbfRecordType::MessageEnd));
        // The move is needed because m_out is a member, which a plain return would copy.
        return std::move(m_out);
    }

private:
    // --- bytes -----------------------------------------------------------------------------
    void U8(uint8_t v) { m_out.push_back(v); }
    template <class T>
    void Le(T v) {
        // Appends the value's bytes in the host's order, which is the little-endian order of the
        // format on a little-endian host. memcpy lets the target sit at any alignment.
        size_t at = m_out.size();
        m_out.resize(at + sizeof(T));
        std::memcpy(m_out.data() + at, &v, sizeof(T));
    }
    void I32(int32_t v) { Le(v); }
    void String(std::string_view s) {
        if (s.size() > size_t(std::numeric_limits<int32_t>::max())) throw Invalid("string too long");
        // The length is in bytes and goes out seven bits at a time, lowest first, with the top bit
        // set on all but the last byte. A length of 300 becomes AC 02: 300 | 0x80 keeps AC in its
        // low byte, and 300 >> 7 is 2.
        uint32_t n = uint32_t(s.size());
        while (n >= 0x80) {
            U8(uint8_t(n | 0x80));
            n >>= 7;
        }
        U8(uint8_t(n));
        m_out.insert(m_out.end(), s.begin(), s.end());
    }

    // --- ids -------------------------------------------------------------------------------
    // The stream id of a class or array object, queued for writing when first met.
    int32_t ObjectId(uint32_t slot) {
        // An id of 0 means not met yet. The id is fixed before the object's record exists, so a
        // reference may point forward to a record that is still in the queue.
        if (m_sid[slot] == 0) {
            m_sid[slot] = m_next++;
            m_pending.push_back(slot);
        }
        return m_sid[slot];
    }

    int32_t LibraryId(const std::string& name) {
        // A known name returns its id and writes nothing. A new one writes a record at once, so
        // this may be called only between records, never halfway through one.
        auto it = m_libraries.find(name);
        if (it != m_libraries.end()) return it->second;
        int32_t id = m_next++;
        m_libraries.emplace(name, id);
        U8(uint8_t(NrbfRecordType::BinaryLibrary));
        I32(id);
        String(name);
        return id;
    }

    // Libraries are records of their own and must precede the record that names them.
    void DeclareLibrary(const NrbfMemberType& t) {
        // Other types name no library, so they need no record in advance.
        if (t.binaryType != NrbfBinaryType::Class) return;
        if (t.libraryName.empty()) throw Invalid("class type " + t.className + " has no library");
        LibraryId(t.libraryName);
    }

    // --- records ---------------------------------------------------------------------------
    void WriteTop(uint32_t slot) {
        const NrbfObject& o = m_g.AtSlot(slot);
        int32_t sid = m_sid[slot];
        if (auto* c = std::get_if<NrbfClassObject>(&o)) WriteClass(sid, *c);
        else if (auto* a = std::get_if<NrbfArrayObject>(&o)) WriteArray(sid, *a);
        else {
            // Only a root string gets here; strings elsewhere go in place.
            m_written[slot] = 1;
            // The id is the one Run gave to the root. The text follows as for any other string
            // record.
            U8(uint8_t(NrbfRecordType::BinaryObjectString));
            I32(sid);
            String(std::get<NrbfStringObject>(o).value);
        }
    }

    void WriteClass(int32_t sid, const NrbfClassObject& c) {
        const NrbfClassMeta* meta = c.meta.get();
        if (!meta) throw Invalid("a class object without metadata");
        size_t count = meta->memberNames.size();
        if (meta->memberTypes.size() != count) throw Invalid("class " + meta->name + " lacks member types");
        // Values carry no names in the stream, so a count that differs from the member list would
        // shift everything a reader takes after it.
        if (c.values.size() != count)
            throw Invalid("class " + meta->name + " has " + std::to_string(c.values.size()) + " values for " +
                          std::to_string(count) + " members");
        // The first object of a class carries the full layout, and later ones give only that
        // object's id. The match is by metadata address, so two equal but separate metadata
        // objects each write their layout.
        auto first = m_metaFirst.find(meta);
        if (first != m_metaFirst.end()) {
            U8(uint8_t(NrbfRecordType::ClassWithId));
            I32(sid);
            I32(first->second);
        } else {
            // This and the next line may emit library records, so both come before the first byte
            // of the class record.
            int32_t libId = meta->IsSystem() ? 0 : LibraryId(meta->libraryName);
            for (const NrbfMemberType& t : meta->memberTypes) DeclareLibrary(t);
            U8(uint8_t(meta->IsSystem() ? NrbfRecordType::SystemClassWithMembersAndTypes
                                        : NrbfRecordType::ClassWithMembersAndTypes));
            I32(sid);
            String(meta->name);
            I32(int32_t(count));
            // The format groups the layout: all names, then all type bytes, then the extra details
            // of those types that have them. The three loops cannot be merged into one.
            for (const std::string& n : meta->memberNames) String(n);
            for (const NrbfMemberType& t : meta->memberTypes) U8(uint8_t(t.binaryType));
            for (const NrbfMemberType& t : meta->memberTypes) AdditionalInfo(t);
            if (!meta->IsSystem()) I32(libId);
            // From here on, objects with this metadata can refer back to sid.
            m_metaFirst.emplace(meta, sid);
        }
        // A primitive goes out as bare bytes, since the layout already states its type. Other
        // members are records that begin with their own type byte.
        for (size_t i = 0; i < count; ++i) {
            const NrbfMemberType& t = meta->memberTypes[i];
            if (t.binaryType == NrbfBinaryType::Primitive)
                Raw(t.primitive, c.values[i], meta->memberNames[i]);
            else
                ValueRecord(t, c.values[i], meta->memberNames[i]);
        }
    }

    void AdditionalInfo(const NrbfMemberType& t) {
        switch (t.binaryType) {
            case NrbfBinaryType::Primitive:
            case NrbfBinaryType::PrimitiveArray: U8(uint8_t(t.primitive)); break;
            case NrbfBinaryType::SystemClass: String(t.className); break;
            case NrbfBinaryType::Class:
                String(t.className);
                // at() throws std::out_of_range for an undeclared library. Both callers run
                // DeclareLibrary first, which has already put the name in the map.
                I32(m_libraries.at(t.libraryName));
                break;
            default: break;
        }
    }

    void WriteArray(int32_t sid, const NrbfArrayObject& a) {
        // The product of the lengths must equal the element count: lengths 3 and 4 need 12
        // elements. An empty list of lengths would leave the product at 1, so it is refused
        // separately.
        size_t total = 1;
        for (int32_t n : a.lengths) {
            if (n < 0) throw Invalid("negative array length");
            total *= size_t(n);
        }
        if (a.lengths.empty() || total != a.elements.size())
            throw Invalid("array of " + std::to_string(a.elements.size()) + " elements does not fit its lengths");
        const NrbfMemberType& et = *a.elementType;
        bool single = a.lengths.size() == 1;
        // One-dimensional arrays of primitives, objects or strings have shorter records of their
        // own. Class arrays such as SongData[] and arrays of several dimensions take the general
        // record below.
        if (single && et.binaryType == NrbfBinaryType::Primitive) {
            U8(uint8_t(NrbfRecordType::ArraySinglePrimitive));
            I32(sid);
            I32(a.lengths[0]);
            U8(uint8_t(et.primitive));
        } else if (single && (et.binaryType == NrbfBinaryType::Object || et.binaryType == NrbfBinaryType::String)) {
            U8(uint8_t(et.binaryType == NrbfBinaryType::Object ? NrbfRecordType::ArraySingleObject
                                                                : NrbfRecordType::ArraySingleString));
            I32(sid);
            I32(a.lengths[0]);
        } else {
            // Has to come before the record type byte, because it may write a library record.
            DeclareLibrary(et);
            U8(uint8_t(NrbfRecordType::BinaryArray));
            I32(sid);
            U8(single ? 0 : 2);  // Single or Rectangular
            I32(int32_t(a.lengths.size()));
            for (int32_t n : a.lengths) I32(n);
            U8(uint8_t(et.binaryType));
            AdditionalInfo(et);
        }
        if (et.binaryType == NrbfBinaryType::Primitive) {
            // Primitive elements have no null form and no record bytes, so a null or a reference
            // among them is rejected by Raw.
            for (const NrbfValue& v : a.elements) Raw(et.primitive, v, "array element");
            return;
        }
        // The step is left out of the loop header because a run of nulls advances i by its whole
        // length.
        for (size_t i = 0; i < a.elements.size();) {
            if (!std::holds_alternative<NrbfNull>(a.elements[i])) {
                ValueRecord(et, a.elements[i], "array element");
                ++i;
                continue;
            }
            size_t run = 1;
            while (i + run < a.elements.size() && std::holds_alternative<NrbfNull>(a.elements[i + run])) ++run;
            // Picks the shortest record for the run: one null takes 1 byte, 2 to 255 take 2 bytes,
            // and 256 or more take 5. The 24 spare nulls after 1,000 songs in a capacity of 1,024
            // thus cost 2 bytes instead of 24.
            if (run == 1) {
                U8(uint8_t(NrbfRecordType::ObjectNull));
            } else if (run < 256) {
                U8(uint8_t(NrbfRecordType::ObjectNullMultiple256));
                U8(uint8_t(run));
            } else {
                U8(uint8_t(NrbfRecordType::ObjectNullMultiple));
                I32(int32_t(run));
            }
            i += run;
        }
    }

    // A value of a non-primitive member or element.
    void ValueRecord(const NrbfMemberType& t, const NrbfValue& v, const std::string& where) {
        // Nulls among class members are written one by one; only array elements are gathered into
        // runs.
        if (std::holds_alternative<NrbfNull>(v)) {
            U8(uint8_t(NrbfRecordType::ObjectNull));
            return;
        }
        if (auto* r = std::get_if<NrbfRef>(&v)) {
            uint32_t slot = m_g.SlotOf(r->id);
            if (slot == NrbfGraph::kNoSlot)
                throw Invalid(where + " refers to id " + std::to_string(r->id) + ", which is not in the graph");
            const NrbfObject& o = m_g.AtSlot(slot);
            const auto* text = std::get_if<NrbfStringObject>(&o);
            // A member declared as Object may refer to a string or to another object, but one
            // declared as String accepts strings alone.
            if (t.binaryType == NrbfBinaryType::String && !text) throw Invalid(where + " must hold a string");
            if (!text) {
                // Class and array objects are never nested: the member holds a reference, and the
                // record itself follows when the queue reaches it.
                int32_t sid = ObjectId(slot);
                U8(uint8_t(NrbfRecordType::MemberReference));
                I32(sid);
                return;
            }
            // A string already in the stream is referred to by its id, so its text appears once
            // however often it is used.
            if (m_written[slot]) {
                U8(uint8_t(NrbfRecordType::MemberReference));
                I32(m_sid[slot]);
                return;
            }
            if (m_sid[slot] == 0) m_sid[slot] = m_next++;
            // Set along with writing the text, so the next use of this slot takes the reference
            // branch above.
            m_written[slot] = 1;
            U8(uint8_t(NrbfRecordType::BinaryObjectString));
            I32(m_sid[slot]);
            String(text->value);
            return;
        }
        // Only an Object member can hold a boxed primitive. Its type is not in the layout, so a
        // type byte goes before the value.
        if (t.binaryType != NrbfBinaryType::Object) throw Invalid(where + " holds a primitive where an object belongs");
        NrbfPrimitiveType p = PrimitiveOf(v);
        U8(uint8_t(NrbfRecordType::MemberPrimitiveTyped));
        U8(uint8_t(p));
        Raw(p, v, where);
    }

    void Raw(NrbfPrimitiveType p, const NrbfValue& v, const std::string& where) {
        // The stored type must be exactly the declared one, with no conversion. After this test
        // each std::get below names the alternative that is really held.
        if (PrimitiveOf(v) != p)
            throw Invalid(where + " does not hold a " + NrbfPrimitiveTypeName(p));
        switch (p) {
            case NrbfPrimitiveType::Boolean: U8(std::get<bool>(v) ? 1 : 0); break;
            case NrbfPrimitiveType::Byte: U8(std::get<uint8_t>(v)); break;
            case NrbfPrimitiveType::SByte: Le(std::get<int8_t>(v)); break;
            case NrbfPrimitiveType::Int16: Le(std::get<int16_t>(v)); break;
            case NrbfPrimitiveType::UInt16: Le(std::get<uint16_t>(v)); break;
            case NrbfPrimitiveType::Int32: Le(std::get<int32_t>(v)); break;
            case NrbfPrimitiveType::UInt32: Le(std::get<uint32_t>(v)); break;
            case NrbfPrimitiveType::Int64: Le(std::get<int64_t>(v)); break;
            case NrbfPrimitiveType::UInt64: Le(std::get<uint64_t>(v)); break;
            case NrbfPrimitiveType::Single: Le(std::get<float>(v)); break;
            case NrbfPrimitiveType::Double: Le(std::get<double>(v)); break;
            case NrbfPrimitiveType::TimeSpan: Le(std::get<NrbfTimeSpan>(v).ticks); break;
            case NrbfPrimitiveType::Decimal: {
                const auto& d = std::get<NrbfDecimal>(v);
                // A decimal travels as text with a length prefix, not as binary; one without text
                // is written as "0".
                String(d.text ? std::string_view(*d.text) : std::string_view("0"));
                break;
            }
            case NrbfPrimitiveType::Char: Utf8(std::get<NrbfChar>(v).code); break;
            case NrbfPrimitiveType::DateTime: {
                const DateTime& d = std::get<DateTime>(v);
                // The range is checked first because a negative count would set the top bits,
                // which carry the kind. With kind 1 and 0 ticks the value written is
                // 0x4000000000000000.
                if (d.ticks < 0 || d.ticks > DateTime::kMaxTicks) throw Invalid(where + ": date-time out of range");
                // Ticks in the low 62 bits, the kind in the top two.
                Le(uint64_t(d.ticks) | (uint64_t(d.kind) << 62));
                break;
            }
            // Reached by types that have no bare form here, such as Null.
            default: throw Invalid(where + ": primitive type " + std::to_string(int(p)) + " cannot be written");
        }
    }

    void Utf8(char32_t c) {
        // Surrogates and values past the Unicode range have no UTF-8 form, so U+FFFD takes their
        // place and goes out as EF BF BD.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            U8(uint8_t(c));
        } else if (c < 0x800) {
            // Two bytes hold 11 bits: U+00E9 gives C3 A9.
            U8(uint8_t(0xC0 | (c >> 6)));
            U8(uint8_t(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // Three bytes hold 16 bits: U+20AC gives E2 82 AC.
            U8(uint8_t(0xE0 | (c >> 12)));
            U8(uint8_t(0x80 | ((c >> 6) & 0x3F)));
            U8(uint8_t(0x80 | (c & 0x3F)));
        } else {
            U8(uint8_t(0xF0 | (c >> 18)));
            U8(uint8_t(0x80 | ((c >> 12) & 0x3F)));
            U8(uint8_t(0x80 | ((c >> 6) & 0x3F)));
            U8(uint8_t(0x80 | (c & 0x3F)));
        }
    }

    const NrbfGraph& m_g;
    std::vector<uint8_t> m_out;
    // Starts at 1 because 0 in m_sid means that no id has been given.
    int32_t m_next = 1;
    std::vector<int32_t> m_sid;      // per slot: stream id, 0 until met
    std::vector<uint8_t> m_written;  // per slot: a string already in the stream
    // From library name to the stream id of its record, which is already written once the name is
    // in here.
    std::unordered_map<std::string, int32_t> m_libraries;
    std::unordered_map<const NrbfClassMeta*, int32_t> m_metaFirst;  // -> stream id of the record carrying it
    std::deque<uint32_t> m_pending;  // slots
};

}  // namespace

std::optional<std::vector<uint8_t>> NrbfWriter::Write(const NrbfGraph& graph, std::string* error) {
    try {
        // A new Emitter for each call, so no ids or output carry over. On success error is left
        // untouched.
        return Emitter(graph).Run();
    } catch (const Invalid& e) {
        if (error) *error = e.what();
    } catch (const std::out_of_range& e) {
        // A lookup with at() throws this type, which does not derive from std::runtime_error and
        // so needs its own handler.
        if (error) *error = std::string("inconsistent graph: ") + e.what();
    }
    return std::nullopt;
}

}  // namespace ktv
