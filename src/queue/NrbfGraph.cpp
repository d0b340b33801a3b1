/*
 * Stores the objects of a graph in insertion order and finds them by 32-bit id. An id first maps
 * to a slot, the object's index in m_entries, through a flat table for small positive ids or a map
 * for the rest. Find, At, Resolve and RootClass all go through SlotOf, while Add picks a free id
 * and hands over to Insert. The name functions at the end turn enum values into text for messages.
 */
#include "queue/NrbfGraph.h"

#include <algorithm>
#include <stdexcept>

namespace ktv {

// Linear scan with an exact, case-sensitive match; if a name occurs twice, the first position
// wins.
int NrbfClassMeta::MemberIndex(std::string_view member) const {
    for (size_t i = 0; i < memberNames.size(); ++i)
        if (memberNames[i] == member) return static_cast<int>(i);
    return -1;
}

const NrbfValue* NrbfClassObject::Member(std::string_view name) const {
    if (!meta) return nullptr;
    int i = meta->MemberIndex(name);
    // The names come from the metadata and the values from the object, so their lengths may
    // differ; a name without a value counts as absent.
    if (i < 0 || static_cast<size_t>(i) >= values.size()) return nullptr;
    return &values[static_cast<size_t>(i)];
}

// m_dense stores slot + 1, so zero-filled gaps mean "no object" and subtracting 1 wraps them to
// kNoSlot. Zero and negative ids are looked up in the map.
uint32_t NrbfGraph::SlotOf(int32_t id) const {
    if (id > 0 && size_t(id) < m_dense.size()) return m_dense[size_t(id)] - 1;  // kNoSlot when 0
    auto it = m_sparse.find(id);
    return it == m_sparse.end() ? kNoSlot : it->second;
}

NrbfObject* NrbfGraph::Find(int32_t id) {
    uint32_t slot = SlotOf(id);
    return slot == kNoSlot ? nullptr : &m_entries[slot].object;
}

const NrbfObject* NrbfGraph::Find(int32_t id) const {
    uint32_t slot = SlotOf(id);
    return slot == kNoSlot ? nullptr : &m_entries[slot].object;
}

NrbfObject& NrbfGraph::At(int32_t id) {
    NrbfObject* o = Find(id);
    if (!o) throw std::out_of_range("no object with id " + std::to_string(id));
    return *o;
}

bool NrbfGraph::Insert(int32_t id, NrbfObject object) {
    // An id already present keeps its first object, and the new one is dropped.
    if (SlotOf(id) != kNoSlot) return false;
    // Taken before the push_back below, so it is the index the new entry will get.
    uint32_t slot = uint32_t(m_entries.size());
    // Dense while the ids stay near the count, so a hostile id costs no more than a map entry.
    if (id > 0 && size_t(id) <= 2 * m_entries.size() + 1024) {
        // At least doubling keeps rising ids from resizing every time: from empty, id 5 gives size
        // 6, then id 6 gives 12.
        if (size_t(id) >= m_dense.size()) m_dense.resize(std::max(size_t(id) + 1, m_dense.size() * 2), 0);
        m_dense[size_t(id)] = slot + 1;
    } else {
        m_sparse.emplace(id, slot);
    }
    m_entries.push_back(Entry{id, std::move(object)});
    return true;
}

void NrbfGraph::Clear() {
    m_entries.clear();
    m_dense.clear();
    m_sparse.clear();
    m_nextId = 1;
}

// Sets aside capacity only, so lookups are unaffected. The cap of 1048576 limits what a huge count
// can allocate, and the extra element covers index 0, which no id uses.
void NrbfGraph::Reserve(size_t objects) { m_dense.reserve(std::min(objects, size_t(1) << 20) + 1); }

// Null means either that the value is not a reference or that its target was not found.
const NrbfObject* NrbfGraph::Resolve(const NrbfValue& value) const {
    const NrbfRef* ref = std::get_if<NrbfRef>(&value);
    return ref ? Find(ref->id) : nullptr;
}

const NrbfClassObject* NrbfGraph::RootClass() const {
    const NrbfObject* o = Find(rootId);
    return o ? std::get_if<NrbfClassObject>(o) : nullptr;
}

// Skips ids already in use: with 1 and 2 taken, a counter at 1 yields 3 and moves to 4. The first
// object added becomes the root unless rootId is already set.
int32_t NrbfGraph::Add(NrbfObject object) {
    while (SlotOf(m_nextId) != kNoSlot) ++m_nextId;
    int32_t id = m_nextId++;
    Insert(id, std::move(object));
    if (rootId == 0) rootId = id;
    return id;
}

const char* NrbfRecordTypeName(uint8_t recordType) {
    // The raw byte may match no enumerator; it then falls out of the switch to "unknown".
    switch (static_cast<NrbfRecordType>(recordType)) {
        case NrbfRecordType::SerializedStreamHeader: return "SerializedStreamHeader";
        case NrbfRecordType::ClassWithId: return "ClassWithId";
        case NrbfRecordType::SystemClassWithMembers: return "SystemClassWithMembers";
        case NrbfRecordType::ClassWithMembers: return "ClassWithMembers";
        case NrbfRecordType::SystemClassWithMembersAndTypes: return "SystemClassWithMembersAndTypes";
        case NrbfRecordType::ClassWithMembersAndTypes: return "ClassWithMembersAndTypes";
        case NrbfRecordType::BinaryObjectString: return "BinaryObjectString";
        case NrbfRecordType::BinaryArray: return "BinaryArray";
        case NrbfRecordType::MemberPrimitiveTyped: return "MemberPrimitiveTyped";
        case NrbfRecordType::MemberReference: return "MemberReference";
        case NrbfRecordType::ObjectNull: return "ObjectNull";
        case NrbfRecordType::MessageEnd: return "MessageEnd";
        case NrbfRecordType::BinaryLibrary: return "BinaryLibrary";
        case NrbfRecordType::ObjectNullMultiple256: return "ObjectNullMultiple256";
        case NrbfRecordType::ObjectNullMultiple: return "ObjectNullMultiple";
        case NrbfRecordType::ArraySinglePrimitive: return "ArraySinglePrimitive";
        case NrbfRecordType::ArraySingleObject: return "ArraySingleObject";
        case NrbfRecordType::ArraySingleString: return "ArraySingleString";
        case NrbfRecordType::MethodCall: return "MethodCall";
        case NrbfRecordType::MethodReturn: return "MethodReturn";
    }
    return "unknown";
}

const char* NrbfPrimitiveTypeName(NrbfPrimitiveType type) {
    switch (type) {
        case NrbfPrimitiveType::Boolean: return "Boolean";
        case NrbfPrimitiveType::Byte: return "Byte";
        case NrbfPrimitiveType::Char: return "Char";
        case NrbfPrimitiveType::Decimal: return "Decimal";
        case NrbfPrimitiveType::Double: return "Double";
        case NrbfPrimitiveType::Int16: return "Int16";
        case NrbfPrimitiveType::Int32: return "Int32";
        case NrbfPrimitiveType::Int64: return "Int64";
        case NrbfPrimitiveType::SByte: return "SByte";
        case NrbfPrimitiveType::Single: return "Single";
        case NrbfPrimitiveType::TimeSpan: return "TimeSpan";
        case NrbfPrimitiveType::DateTime: return "DateTime";
        case NrbfPrimitiveType::UInt16: return "UInt16";
        case NrbfPrimitiveType::UInt32: return "UInt32";
        case NrbfPrimitiveType::UInt64: return "UInt64";
        case NrbfPrimitiveType::Null: return "Null";
        case NrbfPrimitiveType::String: return "String";
    }
    return "unknown";
}

}  // namespace ktv
