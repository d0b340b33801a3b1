#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "app/DateTime.h"

namespace ktv {

// The object graph of an MS-NRBF stream (the .NET BinaryFormatter format), independent of
// the records our files hold: classes with named members, strings and arrays, linked by ids.
// NrbfReader produces it, NrbfWriter serialises it.

enum class NrbfRecordType : uint8_t {
    SerializedStreamHeader = 0,
    ClassWithId = 1,
    SystemClassWithMembers = 2,
    ClassWithMembers = 3,
    SystemClassWithMembersAndTypes = 4,
    ClassWithMembersAndTypes = 5,
    BinaryObjectString = 6,
    BinaryArray = 7,
    MemberPrimitiveTyped = 8,
    MemberReference = 9,
    ObjectNull = 10,
    MessageEnd = 11,
    BinaryLibrary = 12,
    ObjectNullMultiple256 = 13,
    ObjectNullMultiple = 14,
    ArraySinglePrimitive = 15,
    ArraySingleObject = 16,
    ArraySingleString = 17,
    MethodCall = 21,
    MethodReturn = 22,
};

enum class NrbfBinaryType : uint8_t {
    Primitive = 0,
    String = 1,
    Object = 2,
    SystemClass = 3,
    Class = 4,
    ObjectArray = 5,
    StringArray = 6,
    PrimitiveArray = 7,
};

enum class NrbfPrimitiveType : uint8_t {
    Boolean = 1,
    Byte = 2,
    Char = 3,
    Decimal = 5,
    Double = 6,
    Int16 = 7,
    Int32 = 8,
    Int64 = 9,
    SByte = 10,
    Single = 11,
    TimeSpan = 12,
    DateTime = 13,
    UInt16 = 14,
    UInt32 = 15,
    UInt64 = 16,
    Null = 17,
    String = 18,
};

// How a member or an array element is typed in the stream.
struct NrbfMemberType {
    NrbfBinaryType binaryType = NrbfBinaryType::Object;
    NrbfPrimitiveType primitive = NrbfPrimitiveType::Null;  // Primitive, PrimitiveArray
    std::string className;                                  // SystemClass, Class
    std::string libraryName;                                // Class

    static NrbfMemberType Primitive(NrbfPrimitiveType p) { return {NrbfBinaryType::Primitive, p, {}, {}}; }
    static NrbfMemberType String() { return {NrbfBinaryType::String, NrbfPrimitiveType::Null, {}, {}}; }
    static NrbfMemberType Object() { return {NrbfBinaryType::Object, NrbfPrimitiveType::Null, {}, {}}; }
    static NrbfMemberType SystemClass(std::string name) {
        return {NrbfBinaryType::SystemClass, NrbfPrimitiveType::Null, std::move(name), {}};
    }
    static NrbfMemberType Class(std::string name, std::string library) {
        return {NrbfBinaryType::Class, NrbfPrimitiveType::Null, std::move(name), std::move(library)};
    }
};

// A class's name, library and members; shared by every object of the class.
struct NrbfClassMeta {
    std::string name;
    std::string libraryName;  // empty for a system (mscorlib) class
    std::vector<std::string> memberNames;
    std::vector<NrbfMemberType> memberTypes;  // empty when the stream gave no member types

    bool IsSystem() const { return libraryName.empty(); }
    int MemberIndex(std::string_view member) const;  // -1 when absent
};

struct NrbfNull {};
struct NrbfRef {
    int32_t id = 0;
};
struct NrbfChar {
    char32_t code = 0;
};
struct NrbfTimeSpan {
    int64_t ticks = 0;
};
struct NrbfDecimal {
    std::shared_ptr<const std::string> text;  // kept as written; nothing of ours computes with it
};

// One member value or array element: a primitive, null, or a reference to an object of the
// graph (strings included; they are objects with ids in the stream).
using NrbfValue = std::variant<NrbfNull, NrbfRef, bool, uint8_t, int8_t, int16_t, uint16_t, int32_t, uint32_t,
                               int64_t, uint64_t, float, double, NrbfChar, NrbfTimeSpan, NrbfDecimal, DateTime>;

struct NrbfClassObject {
    std::shared_ptr<const NrbfClassMeta> meta;
    std::vector<NrbfValue> values;  // one per member, in the meta's order

    const NrbfValue* Member(std::string_view name) const;
};

struct NrbfStringObject {
    std::string value;  // UTF-8
};

struct NrbfArrayObject {
    // Shared and out of line: every object of a graph is as large as its largest kind.
    std::shared_ptr<const NrbfMemberType> elementType = std::make_shared<const NrbfMemberType>();
    std::vector<int32_t> lengths = {0};  // one per dimension; elements are stored row-major
    std::vector<NrbfValue> elements;

    bool IsSingleDimension() const { return lengths.size() == 1; }
};

using NrbfObject = std::variant<NrbfClassObject, NrbfStringObject, NrbfArrayObject>;

class NrbfGraph {
public:
    static constexpr uint32_t kNoSlot = UINT32_MAX;

    int32_t rootId = 0;

    // One id table for every object of the stream: classes, strings and arrays alike. Objects
    // stay where they are while others are added, so pointers to them remain valid.
    bool Insert(int32_t id, NrbfObject object);  // false when the id is taken
    NrbfObject* Find(int32_t id);
    const NrbfObject* Find(int32_t id) const;
    NrbfObject& At(int32_t id);  // throws std::out_of_range
    size_t Size() const { return m_entries.size(); }
    void Clear();
    void Reserve(size_t objects);
    // In the order added.
    template <class F>
    void ForEach(F&& f) {
        for (Entry& e : m_entries) f(e.id, e.object);
    }
    template <class F>
    void ForEach(F&& f) const {
        for (const Entry& e : m_entries) f(e.id, e.object);
    }

    // A dense number per object, 0 to Size() - 1, for tables kept beside the graph.
    uint32_t SlotOf(int32_t id) const;
    const NrbfObject& AtSlot(uint32_t slot) const { return m_entries[slot].object; }

    // The object a value refers to; null for a null value, a primitive or a dangling id.
    const NrbfObject* Resolve(const NrbfValue& value) const;
    template <class T>
    const T* ResolveAs(const NrbfValue& value) const {
        const NrbfObject* o = Resolve(value);
        return o ? std::get_if<T>(o) : nullptr;
    }
    const NrbfClassObject* RootClass() const;

    // Building a graph to write: each call takes the next free id.
    int32_t Add(NrbfObject object);

private:
    struct Entry {
        int32_t id;
        NrbfObject object;
    };
    std::deque<Entry> m_entries;
    // Writers number objects 1, 2, 3...: those ids index a vector; any other goes to the map.
    std::vector<uint32_t> m_dense;  // id -> slot + 1, 0 for none
    std::unordered_map<int32_t, uint32_t> m_sparse;
    int32_t m_nextId = 1;
};

const char* NrbfRecordTypeName(uint8_t recordType);
const char* NrbfPrimitiveTypeName(NrbfPrimitiveType type);

}  // namespace ktv
