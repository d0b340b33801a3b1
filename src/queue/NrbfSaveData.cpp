/*
 * Turns the three save records into object graphs and stream bytes, and rebuilds them from either
 * form. Encoding works bottom up: an object joins the graph before whatever refers to it, because
 * a reference needs the id that Add returns; Finish then names the root and runs the writer.
 * Decoding picks the record by the root's class name and fetches members through helpers that
 * throw Damaged, which Decode turns into an empty result and an error text. For the song list both
 * directions keep sharing: a text or song used twice stays one object.
 */
#include "queue/NrbfSaveData.h"

#include <array>
#include <stdexcept>
#include <unordered_map>

#include "queue/NrbfReader.h"
#include "queue/NrbfWriter.h"

namespace ktv {

namespace {

// .NET spells a generic type with its argument in double brackets, and the argument carries its
// library, so the library name is part of this class name. The list's metadata and the root's
// member type both use this one string and must agree.
const std::string kListName =
    std::string("System.Collections.Generic.List`1[[SongData, ") + NrbfSaveData::kLibraryName + "]]";

// Carries a decoding failure out of the nested helpers. Decode catches just this type, so other
// exceptions, such as a failed allocation, pass on to the caller.
struct Damaged : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Splits the pairs into two parallel vectors: entry i of the names belongs to entry i of the
// types, and an object's values must follow the same order.
std::shared_ptr<const NrbfClassMeta> MakeMeta(std::string name, std::string library,
                                              std::vector<std::pair<std::string, NrbfMemberType>> members) {
    auto m = std::make_shared<NrbfClassMeta>();
    m->name = std::move(name);
    m->libraryName = std::move(library);
    for (auto& [n, t] : members) {
        m->memberNames.push_back(std::move(n));
        m->memberTypes.push_back(std::move(t));
    }
    return m;
}

// Built once from SongFields() and then shared by every song. The writer recognises a repeated
// class by the address of its metadata, so this sharing is what lets the member names go into the
// stream a single time.
const std::shared_ptr<const NrbfClassMeta>& SongMeta() {
    static const std::shared_ptr<const NrbfClassMeta> meta = [] {
        std::vector<std::pair<std::string, NrbfMemberType>> members;
        for (const SongField& f : SongFields()) {
            // Each field type maps to the stream type that Encode later stores for it. The two
            // switches must agree, since the writer refuses a value whose type differs from its
            // metadata.
            switch (f.type) {
                case SongFieldType::String: members.emplace_back(f.name, NrbfMemberType::String()); break;
                case SongFieldType::Int:
                    members.emplace_back(f.name, NrbfMemberType::Primitive(NrbfPrimitiveType::Int32));
                    break;
                case SongFieldType::Bool:
                    members.emplace_back(f.name, NrbfMemberType::Primitive(NrbfPrimitiveType::Boolean));
                    break;
                case SongFieldType::DateTime:
                    members.emplace_back(f.name, NrbfMemberType::Primitive(NrbfPrimitiveType::DateTime));
                    break;
            }
        }
        return MakeMeta("SongData", NrbfSaveData::kLibraryName, std::move(members));
    }();
    return meta;
}

// .NET's List<T> grows from 4 by doubling; a list built by adding has this capacity.
size_t ListCapacity(size_t count) {
    // Tested apart because the loop below starts at 4: no songs give 0, 3 give 4, 5 give 8 and
    // 1,000 give 1,024.
    if (count == 0) return 0;
    size_t c = 4;
    while (c < count) c *= 2;
    return c;
}

// Writes each distinct text once; a record's repeated texts ("", "0", ...) become references.
// Keyed by the interned handle in a flat table: saving 1,000 songs looks up ~45,000 texts.
class StringTable {
public:
    explicit StringTable(NrbfGraph& g, size_t expected = 0) : m_g(g) {
        // The capacity stays a power of two so that masking with capacity - 1 wraps an index. It
        // is at least twice the expected count to keep probe runs short: 40,000 expected texts
        // give 131,072 slots.
        size_t capacity = 64;
        while (capacity < 2 * expected) capacity *= 2;
        m_slots.assign(capacity, Slot{});
        m_mask = capacity - 1;
    }
    NrbfValue Of(Str s) {
        uint32_t key = s.handle() + 1;  // 0 marks a free slot; handle 0 is the empty text
        // Multiplies the key and takes the upper half of the product, so neighbouring handles land
        // far apart. Lookup and Grow must use this same formula, or stored keys would no longer be
        // found.
        size_t i = (uint64_t(key) * 0x9E3779B97F4A7C15ull >> 32) & m_mask;
        while (m_slots[i].key != 0 && m_slots[i].key != key) i = (i + 1) & m_mask;
        if (m_slots[i].key == 0) {
            m_slots[i] = Slot{key, m_g.Add(NrbfStringObject{s.str()})};
            // Growing past half full guarantees that a probe meets a free slot: with 64 slots the
            // 33rd text doubles the table. Grow moves the entries, so i may be stale and the id is
            // looked up again.
            if (++m_used * 2 > m_slots.size()) Grow();
            return NrbfRef{Lookup(key)};
        }
        return NrbfRef{m_slots[i].id};
    }
    // No lookup here: each call adds a new string object, even for a text already in the graph.
    NrbfValue Of(const std::string& s) { return NrbfRef{m_g.Add(NrbfStringObject{s})}; }

private:
    struct Slot {
        uint32_t key = 0;
        int32_t id = 0;
    };
    // The key must be present, because the probe does not stop at a free slot.
    int32_t Lookup(uint32_t key) const {
        size_t i = (uint64_t(key) * 0x9E3779B97F4A7C15ull >> 32) & m_mask;
        while (m_slots[i].key != key) i = (i + 1) & m_mask;
        return m_slots[i].id;
    }
    // Entries are placed afresh because the mask, and with it each key's home slot, has changed.
    // Keys in the old table are distinct, so a free slot is all the probe looks for, and m_used
    // stays as it was.
    void Grow() {
        std::vector<Slot> old = std::move(m_slots);
        m_slots.assign(old.size() * 2, Slot{});
        m_mask = m_slots.size() - 1;
        for (const Slot& o : old) {
            if (!o.key) continue;
            size_t i = (uint64_t(o.key) * 0x9E3779B97F4A7C15ull >> 32) & m_mask;
            while (m_slots[i].key != 0) i = (i + 1) & m_mask;
            m_slots[i] = o;
        }
    }

    NrbfGraph& m_g;
    std::vector<Slot> m_slots;
    size_t m_mask = 0;
    size_t m_used = 0;
};

// The last step of each Encode. The result is empty, with the writer's message in error, when the
// graph cannot be written.
std::optional<std::vector<uint8_t>> Finish(NrbfGraph& g, int32_t root, std::string* error) {
    g.rootId = root;
    return NrbfWriter::Write(g, error);
}

// --- reading ---------------------------------------------------------------------------------

const NrbfValue& Member(const NrbfClassObject& o, const char* name) {
    const NrbfValue* v = o.Member(name);
    if (!v) throw Damaged(o.meta->name + " has no member " + name);
    return *v;
}

// The view points into the graph's own string object, so it is valid only as long as the graph is.
std::string_view StringValue(const NrbfGraph& g, const NrbfValue& v, const NrbfClassObject& owner,
                             const char* name) {
    if (std::holds_alternative<NrbfNull>(v)) return {};  // a null text reads as empty
    if (auto* s = g.ResolveAs<NrbfStringObject>(v)) return s->value;
    throw Damaged("member " + std::string(name) + " of " + owner.meta->name + " is not a string");
}

template <class T>
T PrimitiveValue(const NrbfValue& v, const NrbfClassObject& owner, const char* name, const char* typeName) {
    // The stored type must match exactly. An Int16 where an Int32 is expected counts as damage and
    // is not widened.
    if (auto* p = std::get_if<T>(&v)) return *p;
    throw Damaged("member " + std::string(name) + " of " + owner.meta->name + " is not " + typeName);
}

bool IsClass(const NrbfClassObject& o, std::string_view name) { return o.meta && o.meta->name == name; }

// Reads one favourites list from one graph. Its caches are indexed by graph slot and sized once in
// the constructor, so the graph must outlive the reader and must not grow meanwhile.
class FavReader {
public:
    explicit FavReader(const NrbfGraph& g) : m_g(g), m_texts(g.Size()), m_haveText(g.Size(), 0) {}

    FavSaveData Read(const NrbfClassObject& root) {
        FavSaveData fav;
        const NrbfValue& listValue = Member(root, "favSongListToSave");
        if (std::holds_alternative<NrbfNull>(listValue)) return fav;  // a null list holds no songs
        const NrbfClassObject* list = m_g.ResolveAs<NrbfClassObject>(listValue);
        if (!list || !list->meta) throw Damaged("favSongListToSave is not a list");
        int32_t size = PrimitiveValue<int32_t>(Member(*list, "_size"), *list, "_size", "an Int32");
        const NrbfValue& itemsValue = Member(*list, "_items");
        // A list may lack its array only while it is empty; any other _size contradicts the
        // missing array.
        if (std::holds_alternative<NrbfNull>(itemsValue)) {
            if (size != 0) throw Damaged("list of " + std::to_string(size) + " songs without items");
            return fav;
        }
        const NrbfArrayObject* items = m_g.ResolveAs<NrbfArrayObject>(itemsValue);
        if (!items || !items->IsSingleDimension()) throw Damaged("the list's _items is not an array");
        // The sign is tested before the cast, which would turn -1 into a huge size. A _size of 5
        // over an array of 8 is valid, and the last three elements are never looked at.
        if (size < 0 || size_t(size) > items->elements.size())
            throw Damaged("list _size " + std::to_string(size) + " outside its array of " +
                          std::to_string(items->elements.size()));
        fav.favSongListToSave.reserve(size_t(size));
        for (int32_t i = 0; i < size; ++i) {
            const NrbfValue& e = items->elements[size_t(i)];
            // Skipping shortens the result: a _size of 3 with one null entry yields two songs.
            if (std::holds_alternative<NrbfNull>(e)) continue;  // a null entry is no song
            // The resolved object alone is not enough, because the id inside the reference is the
            // key that recognises a repeated song.
            const NrbfRef* ref = std::get_if<NrbfRef>(&e);
            const NrbfClassObject* song = m_g.ResolveAs<NrbfClassObject>(e);
            if (!ref || !song || !IsClass(*song, "SongData"))
                throw Damaged("favourite " + std::to_string(i) + " is not a SongData");
            // One object read once: a list holding one record twice holds one shared record.
            auto [it, added] = m_songs.emplace(ref->id, nullptr);
            // The map entry exists with a null pointer until Song returns. If Song throws, the
            // whole Read is abandoned, so that null never reaches a result.
            if (added) it->second = std::make_shared<SongData>(Song(*song));
            fav.favSongListToSave.push_back(it->second);
        }
        return fav;
    }

private:
    // Maps each field of SongFields() to its position in the class as the stream declares it. The
    // search by name runs once per metadata object, and later songs of that class reuse the array.
    const std::array<int, kSongFieldCount>& MemberIndexes(const NrbfClassMeta& meta) {
        auto [it, added] = m_indexes.emplace(&meta, std::array<int, kSongFieldCount>{});
        if (added) {
            const auto& fields = SongFields();
            for (size_t f = 0; f < kSongFieldCount; ++f) {
                it->second[f] = meta.MemberIndex(fields[f].name);
                if (it->second[f] < 0) {
                    // Removes the partly filled array, so a later call with the same metadata
                    // cannot take it for a complete one.
                    m_indexes.erase(it);
                    throw Damaged(std::string("SongData has no member ") + fields[f].name);
                }
            }
        }
        return it->second;
    }

    // Texts are shared by reference across records ("", "0", a singer): each is interned once.
    Str Text(const NrbfValue& v, const NrbfClassObject& owner, const char* name) {
        // Interning is cached by slot, so a text shared by a thousand songs is interned at its
        // first use and then copied from m_texts.
        const NrbfRef* ref = std::get_if<NrbfRef>(&v);
        uint32_t slot = ref ? m_g.SlotOf(ref->id) : NrbfGraph::kNoSlot;
        if (slot == NrbfGraph::kNoSlot || !std::holds_alternative<NrbfStringObject>(m_g.AtSlot(slot)))
            return Str(StringValue(m_g, v, owner, name));  // null, or damage reported there
        if (!m_haveText[slot]) {
            m_texts[slot] = Str(std::get<NrbfStringObject>(m_g.AtSlot(slot)).value);
            m_haveText[slot] = 1;
        }
        return m_texts[slot];
    }

    // idx[f] translates the field's place in SongFields() into its place in the stream, so a file
    // may list the members in another order. One mistyped member throws and discards the whole
    // song.
    SongData Song(const NrbfClassObject& o) {
        const auto& idx = MemberIndexes(*o.meta);
        const auto& fields = SongFields();
        SongData s;
        for (size_t f = 0; f < kSongFieldCount; ++f) {
            const SongField& field = fields[f];
            const NrbfValue& v = o.values[size_t(idx[f])];
            switch (field.type) {
                case SongFieldType::String: s.*field.str = Text(v, o, field.name); break;
                case SongFieldType::Int: s.*field.i32 = PrimitiveValue<int32_t>(v, o, field.name, "an Int32"); break;
                case SongFieldType::Bool: s.*field.b = PrimitiveValue<bool>(v, o, field.name, "a Boolean"); break;
                case SongFieldType::DateTime:
                    s.*field.dt = PrimitiveValue<DateTime>(v, o, field.name, "a DateTime");
                    break;
            }
        }
        return s;
    }

    const NrbfGraph& m_g;
    // From object id to the finished song, for entries that repeat an object.
    std::unordered_map<int32_t, SongRef> m_songs;
    std::vector<Str> m_texts;  // per slot
    // 1 where m_texts holds the slot's text. A separate flag is needed because an empty text is a
    // valid entry.
    std::vector<uint8_t> m_haveText;
    std::unordered_map<const NrbfClassMeta*, std::array<int, kSongFieldCount>> m_indexes;
};

}  // namespace

std::optional<std::vector<uint8_t>> NrbfSaveData::Encode(const FavSaveData& data, std::string* error) {
    NrbfGraph g;
    // 40 texts per song is a sizing estimate, not a limit: the table grows if there are more.
    StringTable strings(g, data.favSongListToSave.size() * 40);
    g.Reserve(data.favSongListToSave.size() * 40);
    const auto& songMeta = SongMeta();
    const auto& fields = SongFields();
    // Keyed by address, so one song listed twice becomes one object with two references, while two
    // equal but separate songs become two objects.
    std::unordered_map<const SongData*, int32_t> songIds;
    const auto& list = data.favSongListToSave;

    NrbfArrayObject items;
    items.elementType = std::make_shared<const NrbfMemberType>(NrbfMemberType::Class("SongData", kLibraryName));
    size_t capacity = ListCapacity(list.size());
    items.lengths = {int32_t(capacity)};
    items.elements.reserve(capacity);
    for (const SongRef& song : list) {
        if (!song) {
            items.elements.emplace_back(NrbfNull{});
            continue;
        }
        // The 0 is a placeholder until the song has been added to the graph; a repeated song skips
        // the block and uses the stored id.
        auto [it, added] = songIds.emplace(song.get(), 0);
        if (added) {
            NrbfClassObject o;
            o.meta = songMeta;
            o.values.reserve(kSongFieldCount);
            // Values are pushed in the order of SongFields(), the same order SongMeta used for the
            // names, because a value is tied to its member by position alone.
            for (const SongField& f : fields) {
                switch (f.type) {
                    case SongFieldType::String: o.values.push_back(strings.Of(song.get()->*f.str)); break;
                    case SongFieldType::Int: o.values.emplace_back(song.get()->*f.i32); break;
                    case SongFieldType::Bool: o.values.emplace_back(song.get()->*f.b); break;
                    case SongFieldType::DateTime: o.values.emplace_back(song.get()->*f.dt); break;
                }
            }
            it->second = g.Add(std::move(o));
        }
        items.elements.emplace_back(NrbfRef{it->second});
    }
    // Three songs in a capacity of 4 leave one null here. The array's length must equal
    // lengths[0], or the writer rejects it.
    items.elements.resize(capacity, NrbfNull{});  // the unused capacity, as nulls
    int32_t itemsId = g.Add(std::move(items));

    static const auto listMeta = MakeMeta(kListName, "",
                                          {{"_items", NrbfMemberType::Class("SongData[]", kLibraryName)},
                                           {"_size", NrbfMemberType::Primitive(NrbfPrimitiveType::Int32)},
                                           {"_version", NrbfMemberType::Primitive(NrbfPrimitiveType::Int32)}});
    NrbfClassObject listObject;
    listObject.meta = listMeta;
    // _version counts changes; a list built by adding has made one per entry.
    listObject.values = {NrbfRef{itemsId}, int32_t(list.size()), int32_t(list.size())};
    int32_t listId = g.Add(std::move(listObject));

    static const auto favMeta =
        MakeMeta("FavSaveData", kLibraryName, {{"favSongListToSave", NrbfMemberType::SystemClass(kListName)}});
    NrbfClassObject root;
    root.meta = favMeta;
    root.values = {NrbfRef{listId}};
    return Finish(g, g.Add(std::move(root)), error);
}

std::optional<std::vector<uint8_t>> NrbfSaveData::Encode(const LoginData& data, std::string* error) {
    static const auto meta = MakeMeta("LoginData", kLibraryName,
                                      {{"account", NrbfMemberType::String()}, {"password", NrbfMemberType::String()}});
    NrbfGraph g;
    StringTable strings(g);
    NrbfClassObject root;
    root.meta = meta;
    // The values follow the member order of the metadata above: account, then password.
    root.values = {strings.Of(data.account), strings.Of(data.password)};
    return Finish(g, g.Add(std::move(root)), error);
}

std::optional<std::vector<uint8_t>> NrbfSaveData::Encode(const SettingSaveData& data, std::string* error) {
    static const auto meta = MakeMeta("SettingSaveData", kLibraryName,
                                      {{"qrState", NrbfMemberType::Primitive(NrbfPrimitiveType::Int32)},
                                       {"soundValue", NrbfMemberType::Primitive(NrbfPrimitiveType::Single)}});
    NrbfGraph g;
    NrbfClassObject root;
    root.meta = meta;
    // The C++ type of each field decides the stored type, which must match the metadata: an
    // int32_t for Int32 and a float for Single.
    root.values = {data.qrState, data.soundValue};
    return Finish(g, g.Add(std::move(root)), error);
}

std::optional<SaveRecord> NrbfSaveData::Decode(std::span<const uint8_t> bytes, std::string* error) {
    std::string why;
    std::optional<NrbfGraph> g = NrbfReader::Read(bytes, &why);
    if (!g) {
        if (error) *error = "damaged: " + why;
        return std::nullopt;
    }
    return Decode(*g, error);
}

std::optional<SaveRecord> NrbfSaveData::Decode(const NrbfGraph& graph, std::string* error) {
    const NrbfGraph* g = &graph;
    const NrbfClassObject* root = g->RootClass();
    if (!root || !root->meta) {
        if (error) *error = "the top-level object is not a record";
        return std::nullopt;
    }
    // A throw from any helper leaves through the catch below, so a half-filled record is dropped.
    try {
        const std::string& name = root->meta->name;
        if (name == "FavSaveData") return SaveRecord(FavReader(*g).Read(*root));
        if (name == "LoginData") {
            LoginData l;
            l.account = StringValue(*g, Member(*root, "account"), *root, "account");
            l.password = StringValue(*g, Member(*root, "password"), *root, "password");
            return SaveRecord(std::move(l));
        }
        if (name == "SettingSaveData") {
            SettingSaveData s;
            s.qrState = PrimitiveValue<int32_t>(Member(*root, "qrState"), *root, "qrState", "an Int32");
            s.soundValue = PrimitiveValue<float>(Member(*root, "soundValue"), *root, "soundValue", "a Single");
            return SaveRecord(s);
        }
        // An unknown class is not reported as damage: the text lacks the "damaged: " prefix, which
        // tells the two cases apart.
        if (error) *error = "holds a " + name + " record";
    } catch (const Damaged& e) {
        if (error) *error = std::string("damaged: ") + e.what();
    }
    return std::nullopt;
}

const char* NrbfSaveData::RecordName(const SaveRecord& record) {
    // The numbers are the positions of the alternatives in SaveRecord, so reordering that variant
    // means changing this switch.
    switch (record.index()) {
        case 0: return "FavSaveData";
        case 1: return "LoginData";
        default: return "SettingSaveData";
    }
}

}  // namespace ktv
