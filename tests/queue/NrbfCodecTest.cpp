// The MS-NRBF reader and writer on their own, independent of our records.
#include <gtest/gtest.h>

#include <cmath>
#include <unordered_map>

#include "queue/NrbfReader.h"
#include "queue/NrbfWriter.h"
#include "SaveTestSupport.h"

using namespace ktv;
using ktv::test::Bytes;

namespace {

// Structural equality of two graphs from their roots, ids mapped as met (they are renumbered
// on writing), cycles included.
class GraphCompare {
public:
    // Holds both graphs by reference, so they must outlive the comparer.
    GraphCompare(const NrbfGraph& a, const NrbfGraph& b) : m_a(a), m_b(b) {}

    // Returns an empty string for equal graphs, otherwise the path and kind of the first
    // difference met. The walk starts at the two roots, so an object that no reference reaches
    // from there is not looked at.
    std::string Diff() {
        Object(m_a.rootId, m_b.rootId, "root");
        return m_diff;
    }

private:
    void Fail(const std::string& where, const std::string& what) {
        // The first failure wins. A failed member does not stop the loops in Object, so later
        // differences still arrive here and are dropped.
        if (m_diff.empty()) m_diff = where + ": " + what;
    }

    // Walks one pair of objects and calls Value for their members or elements, which calls back
    // here for references; the path in `where` grows on the way down, as in "root.objs[3]".
    void Object(int32_t ia, int32_t ib, const std::string& where) {
        // The pair is recorded before its contents are visited, which is what ends a cycle: when
        // the root's "self" member leads back to id 1000, the id is already mapped and the walk
        // returns. On a repeated visit the partner must be the same one as before, so a shared
        // object that came back as two copies is reported.
        auto [it, added] = m_map.emplace(ia, ib);
        if (!added) {
            if (it->second != ib) Fail(where, "refers to a different object");
            return;
        }
        const NrbfObject* a = m_a.Find(ia);
        const NrbfObject* b = m_b.Find(ib);
        if (!a || !b) return Fail(where, "dangling id");
        // Equal variant indexes are the precondition for the std::get calls on b below, which
        // would otherwise throw.
        if (a->index() != b->index()) return Fail(where, "object kinds differ");
        if (auto* ca = std::get_if<NrbfClassObject>(a)) {
            auto& cb = std::get<NrbfClassObject>(*b);
            if (ca->meta->name != cb.meta->name) return Fail(where, "class " + ca->meta->name + " vs " + cb.meta->name);
            if (ca->meta->libraryName != cb.meta->libraryName) return Fail(where, "library differs");
            if (ca->meta->memberNames != cb.meta->memberNames) return Fail(where, "member names differ");
            for (size_t i = 0; i < ca->meta->memberTypes.size(); ++i) {
                const auto& ta = ca->meta->memberTypes[i];
                // If b had fewer types than a, at() would throw and fail the test instead of
                // reading past the end.
                const auto& tb = cb.meta->memberTypes.at(i);
                if (ta.binaryType != tb.binaryType || ta.primitive != tb.primitive || ta.className != tb.className ||
                    ta.libraryName != tb.libraryName)
                    return Fail(where + "." + ca->meta->memberNames[i], "member type differs");
            }
            for (size_t i = 0; i < ca->values.size(); ++i)
                Value(ca->values[i], cb.values.at(i), where + "." + ca->meta->memberNames[i]);
        } else if (auto* sa = std::get_if<NrbfStringObject>(a)) {
            if (sa->value != std::get<NrbfStringObject>(*b).value) Fail(where, "text differs");
        } else {
            auto& aa = std::get<NrbfArrayObject>(*a);
            auto& ab = std::get<NrbfArrayObject>(*b);
            // Lengths are compared as a list, not as a total: a 2 by 3 array differs from a 3 by 2
            // one although both hold six elements.
            if (aa.lengths != ab.lengths) return Fail(where, "array lengths differ");
            if (aa.elementType->binaryType != ab.elementType->binaryType ||
                aa.elementType->className != ab.elementType->className)
                return Fail(where, "element types differ");
            for (size_t i = 0; i < aa.elements.size(); ++i)
                Value(aa.elements[i], ab.elements.at(i), where + "[" + std::to_string(i) + "]");
        }
    }

    // Compares two slots. Once the kinds match, a reference is followed by handing both ids to
    // Object, because the ids themselves may differ between the graphs.
    void Value(const NrbfValue& a, const NrbfValue& b, const std::string& where) {
        if (a.index() != b.index()) return Fail(where, "value kinds differ");
        if (auto* r = std::get_if<NrbfRef>(&a)) return Object(r->id, std::get<NrbfRef>(b).id, where);
        if (auto* f = std::get_if<float>(&a)) {
            // Compares the bits rather than using ==, so a NaN equals the same NaN and 0.0 differs
            // from -0.0. Doubles are handled the same way.
            if (std::memcmp(f, &std::get<float>(b), sizeof(float)) != 0) Fail(where, "float differs");
        } else if (auto* d = std::get_if<double>(&a)) {
            if (std::memcmp(d, &std::get<double>(b), sizeof(double)) != 0) Fail(where, "double differs");
        } else if (auto* dec = std::get_if<NrbfDecimal>(&a)) {
            // A decimal is held through a pointer to its text, and the two graphs own separate
            // strings, so the texts are compared and not the pointers.
            if (*dec->text != *std::get<NrbfDecimal>(b).text) Fail(where, "decimal differs");
        } else if (auto* c = std::get_if<NrbfChar>(&a)) {
            if (c->code != std::get<NrbfChar>(b).code) Fail(where, "char differs");
        } else if (auto* t = std::get_if<NrbfTimeSpan>(&a)) {
            if (t->ticks != std::get<NrbfTimeSpan>(b).ticks) Fail(where, "time span differs");
        } else if (!std::holds_alternative<NrbfNull>(a)) {
            // The remaining kinds, such as bool, the integers and DateTime, are compared with
            // their own ==. Two nulls need no check beyond the equal index.
            bool same = std::visit(
                [&](const auto& x) {
                    using T = std::decay_t<decltype(x)>;
                    // These kinds were dealt with above and do not get here at run time, but visit
                    // still instantiates the lambda for them. The constexpr branch keeps == from
                    // being compiled for types that need not have one.
                    if constexpr (std::is_same_v<T, NrbfNull> || std::is_same_v<T, NrbfRef> ||
                                  std::is_same_v<T, NrbfDecimal> || std::is_same_v<T, NrbfChar> ||
                                  std::is_same_v<T, NrbfTimeSpan>)
                        return true;
                    else
                        return x == std::get<T>(b);
                },
                a);
            if (!same) Fail(where, "value differs");
        }
    }

    const NrbfGraph& m_a;
    const NrbfGraph& m_b;
    // Id in a to the id in b it was first paired with; it also serves as the set of visited
    // objects.
    std::unordered_map<int32_t, int32_t> m_map;
    // Empty as long as no difference has been found.
    std::string m_diff;
};

// Builds class metadata from name and type pairs, keeping the two lists parallel: index i in one
// belongs to index i in the other, and to values[i] of an object. The result is not const, so a
// caller can still adjust a type.
std::shared_ptr<NrbfClassMeta> Meta(std::string name, std::string library,
                                    std::vector<std::pair<std::string, NrbfMemberType>> members) {
    auto m = std::make_shared<NrbfClassMeta>();
    m->name = std::move(name);
    m->libraryName = std::move(library);
    for (auto& [n, t] : members) {
        m->memberNames.push_back(n);
        m->memberTypes.push_back(t);
    }
    return m;
}

using P = NrbfPrimitiveType;

// Every kind of value, record and reference the writer knows, in one graph: forward and
// backward references, a cycle through the root, strings shared by reference, null runs of
// the lengths where the writer switches record (1, 2, 255, 256), a rectangular array.
NrbfGraph RichGraph() {
    NrbfGraph g;
    auto root = Meta("Root", "Lib A, Version=1.0.0.0",
                     {{"b", NrbfMemberType::Primitive(P::Boolean)},     {"u8", NrbfMemberType::Primitive(P::Byte)},
                      {"i8", NrbfMemberType::Primitive(P::SByte)},      {"i16", NrbfMemberType::Primitive(P::Int16)},
                      {"u16", NrbfMemberType::Primitive(P::UInt16)},    {"i32", NrbfMemberType::Primitive(P::Int32)},
                      {"u32", NrbfMemberType::Primitive(P::UInt32)},    {"i64", NrbfMemberType::Primitive(P::Int64)},
                      {"u64", NrbfMemberType::Primitive(P::UInt64)},    {"f", NrbfMemberType::Primitive(P::Single)},
                      {"d", NrbfMemberType::Primitive(P::Double)},      {"c", NrbfMemberType::Primitive(P::Char)},
                      {"ts", NrbfMemberType::Primitive(P::TimeSpan)},   {"dec", NrbfMemberType::Primitive(P::Decimal)},
                      {"dtMax", NrbfMemberType::Primitive(P::DateTime)}, {"dtUtc", NrbfMemberType::Primitive(P::DateTime)},
                      {"empty", NrbfMemberType::String()},              {"chinese", NrbfMemberType::String()},
                      {"long2", NrbfMemberType::String()},              {"long3", NrbfMemberType::String()},
                      {"again", NrbfMemberType::String()},              {"none", NrbfMemberType::String()},
                      {"self", NrbfMemberType::Object()},               {"child", NrbfMemberType::Class("Child", "Lib B")},
                      {"boxed", NrbfMemberType::Object()},              {"prims", NrbfMemberType::Primitive(P::Null)},
                      {"objs", NrbfMemberType::Object()},               {"strs", NrbfMemberType::Object()},
                      {"grid", NrbfMemberType::Object()},               {"kids", NrbfMemberType::Class("Child[]", "Lib B")}});
    // Index 25 is "prims", declared above with a placeholder type. Its real type is an array of
    // Int32, set here by position, so inserting a member ahead of it means changing this index.
    root->memberTypes[25] = {NrbfBinaryType::PrimitiveArray, P::Int32, {}, {}};
    auto child = Meta("Child", "Lib B", {{"name", NrbfMemberType::String()}, {"parent", NrbfMemberType::Object()}});

    // This one id is used three times, by the members "chinese" and "again" and by the last
    // element of strs, to check that sharing survives.
    int32_t chinese = g.Add(NrbfStringObject{"中文歌名：月亮代表我的心"});
    // Both children use the same metadata object. The parent is given as a bare id, so it need not
    // be in the graph yet.
    auto addChild = [&](const std::string& name, int32_t parent) {
        NrbfClassObject c;
        c.meta = child;
        c.values = {NrbfRef{g.Add(NrbfStringObject{name})}, NrbfRef{parent}};
        return g.Add(std::move(c));
    };
    // The id is fixed in advance because the children need it before the root can be built, and it
    // has to stay clear of the ids that Add hands out.
    const int32_t rootId = 1000;  // set below; children point back at it
    int32_t kid1 = addChild("一", rootId);
    int32_t kid2 = addChild("二", rootId);

    NrbfArrayObject prims;
    prims.elementType = std::make_shared<const NrbfMemberType>(NrbfMemberType::Primitive(P::Int32));
    prims.lengths = {3};
    prims.elements = {int32_t(1), int32_t(-2), int32_t(3)};
    int32_t primsId = g.Add(std::move(prims));

    NrbfArrayObject objs;
    objs.elementType = std::make_shared<const NrbfMemberType>(NrbfMemberType::Object());
    // The reference ahead of each run separates it from the previous one; without it the nulls
    // would join into one long run and the switch points would not be exercised.
    for (int run : {1, 2, 255, 256, 300}) {
        objs.elements.emplace_back(NrbfRef{kid1});
        objs.elements.resize(objs.elements.size() + size_t(run), NrbfNull{});
    }
    objs.elements.emplace_back(int32_t(7));  // a boxed primitive element
    // Taken after filling: 5 references, 814 nulls and 1 boxed number make 820.
    objs.lengths = {int32_t(objs.elements.size())};
    int32_t objsId = g.Add(std::move(objs));

    NrbfArrayObject strs;
    strs.elementType = std::make_shared<const NrbfMemberType>(NrbfMemberType::String());
    strs.lengths = {3};
    strs.elements = {NrbfRef{g.Add(NrbfStringObject{"a"})}, NrbfNull{}, NrbfRef{chinese}};
    int32_t strsId = g.Add(std::move(strs));

    NrbfArrayObject grid;
    grid.elementType = std::make_shared<const NrbfMemberType>(NrbfMemberType::Primitive(P::Int16));
    // Two rows of three, stored as one flat list of six values from 0 to 55.
    grid.lengths = {2, 3};
    for (int i = 0; i < 6; ++i) grid.elements.emplace_back(int16_t(i * 11));
    int32_t gridId = g.Add(std::move(grid));

    NrbfArrayObject kids;
    // The element type is "Child", while the root's member that holds this array is declared as
    // "Child[]".
    kids.elementType = std::make_shared<const NrbfMemberType>(NrbfMemberType::Class("Child", "Lib B"));
    kids.lengths = {3};
    kids.elements = {NrbfRef{kid1}, NrbfRef{kid2}, NrbfNull{}};
    int32_t kidsId = g.Add(std::move(kids));

    NrbfClassObject r;
    r.meta = root;
    // One value per member, in the order declared above. The casts pick the variant alternative,
    // which has to match the member's primitive type. Several numbers do not fit the signed type
    // of the same width, such as 200, 60000 and 4000000000, and the decimal is the largest one
    // .NET can hold, 2^96 - 1. The strings of 200 and 20000 bytes need length prefixes of two and
    // three bytes.
    r.values = {true,
                uint8_t(200),
                int8_t(-5),
                int16_t(-300),
                uint16_t(60000),
                int32_t(-7),
                uint32_t(4000000000u),
                int64_t(-9000000000000000000ll),
                uint64_t(18000000000000000000ull),
                0.3f,
                1.5e300,
                NrbfChar{U'中'},
                NrbfTimeSpan{-5},
                NrbfDecimal{std::make_shared<const std::string>("79228162514264337593543950335")},
                DateTime{DateTime::kMaxTicks, DateTimeKind::Local},
                DateTime{0, DateTimeKind::Utc},
                NrbfRef{g.Add(NrbfStringObject{""})},
                NrbfRef{chinese},
                NrbfRef{g.Add(NrbfStringObject{std::string(200, 'x')})},
                NrbfRef{g.Add(NrbfStringObject{std::string(20000, 'y')})},
                NrbfRef{chinese},
                NrbfNull{},
                NrbfRef{rootId},
                NrbfRef{kid2},
                int32_t(42),
                NrbfRef{primsId},
                NrbfRef{objsId},
                NrbfRef{strsId},
                NrbfRef{gridId},
                NrbfRef{kidsId}};
    // Stores the root under the id the children already refer to, which closes the cycle.
    g.Insert(rootId, std::move(r));
    g.rootId = rootId;
    return g;
}

// A failed write is reported with the writer's message but does not end the test; the caller goes
// on with an empty vector.
std::vector<uint8_t> MustWrite(const NrbfGraph& g) {
    std::string error;
    auto bytes = NrbfWriter::Write(g, &error);
    EXPECT_TRUE(bytes) << error;
    return bytes ? *bytes : std::vector<uint8_t>{};
}

// Like MustWrite, reports a failure without ending the test and then returns a default graph.
NrbfGraph MustRead(const std::vector<uint8_t>& bytes) {
    std::string error;
    auto g = NrbfReader::Read(bytes, &error);
    EXPECT_TRUE(g) << error;
    return g ? std::move(*g) : NrbfGraph{};
}

TEST(NrbfCodec, RichGraphSurvivesWriteAndRead) {
    NrbfGraph original = RichGraph();
    std::vector<uint8_t> bytes = MustWrite(original);
    NrbfGraph back = MustRead(bytes);
    EXPECT_EQ(GraphCompare(original, back).Diff(), "");
    // Writing what was read gives the same bytes: the layout depends on the graph only.
    EXPECT_EQ(MustWrite(back), bytes);

    // Shared strings travel once and come back as one object.
    const NrbfClassObject* root = back.RootClass();
    ASSERT_TRUE(root);
    // Equal ids after reading show that both members refer to one string object, not to two with
    // the same text.
    EXPECT_EQ(std::get<NrbfRef>(*root->Member("chinese")).id, std::get<NrbfRef>(*root->Member("again")).id);
    EXPECT_EQ(std::get<NrbfRef>(*root->Member("self")).id, back.rootId);
}

TEST(NrbfCodec, WriterUsesTheRecordsDotNetUses) {
    NrbfGraph g = RichGraph();
    std::vector<uint8_t> bytes = MustWrite(g);
    // Copied into a string so that find can look for byte sequences.
    std::string all(bytes.begin(), bytes.end());
    // "Child" metadata goes once; the second child reuses it by id (the reader then shares it).
    NrbfGraph back = MustRead(bytes);
    const auto* kids = back.ResolveAs<NrbfArrayObject>(*back.RootClass()->Member("kids"));
    ASSERT_TRUE(kids);
    const auto* kid1 = back.ResolveAs<NrbfClassObject>(kids->elements[0]);
    const auto* kid2 = back.ResolveAs<NrbfClassObject>(kids->elements[1]);
    ASSERT_TRUE(kid1 && kid2);
    // Two separate objects that hold the same metadata pointer.
    EXPECT_NE(kid1, kid2);
    EXPECT_EQ(kid1->meta, kid2->meta);
    // Null runs: ObjectNull, ObjectNullMultiple256 for 2..255, ObjectNullMultiple from 256.
    EXPECT_NE(all.find(std::string("\x0A\x09", 2)), std::string::npos);
    EXPECT_NE(all.find(std::string("\x0D\x02", 2)), std::string::npos);
    // 0xFF is 255, the longest run whose count fits in one byte.
    EXPECT_NE(all.find(std::string("\x0D\xFF", 2)), std::string::npos);
    // The count is now four bytes, low byte first: 00 01 00 00 is 256. The explicit length 5 is
    // needed because the literal contains zero bytes, at which the plain string constructor would
    // stop.
    EXPECT_NE(all.find(std::string("\x0E\x00\x01\x00\x00", 5)), std::string::npos);
    // 2C 01 00 00 is 300, the last run in the array.
    EXPECT_NE(all.find(std::string("\x0E\x2C\x01\x00\x00", 5)), std::string::npos);
    EXPECT_EQ(bytes.back(), 11);  // MessageEnd
}

TEST(NrbfCodec, StringLengthPrefixAtItsBoundaries) {
    // The lengths sit on both sides of the points where the prefix grows. A prefix byte carries
    // seven bits, so one byte reaches 127 and two reach 16383.
    for (size_t n : {size_t(0), size_t(127), size_t(128), size_t(16383), size_t(16384), size_t(70000)}) {
        NrbfGraph g;
        g.Add(NrbfStringObject{std::string(n, 'k')});
        std::vector<uint8_t> bytes = MustWrite(g);
        // What remains after the known parts is the size of the prefix. For n = 127 the stream has
        // 151 bytes, and 151 - 17 - 1 - 4 - 1 - 127 leaves 1.
        size_t prefix = bytes.size() - 17 - 1 - 4 - 1 - n;  // header, record type, id, MessageEnd
        EXPECT_EQ(prefix, n < 128 ? 1u : n < 16384 ? 2u : 3u) << n;
        NrbfGraph back = MustRead(bytes);
        // get_if gives null for a null pointer as well as for another kind of object, so the
        // assertion below covers both.
        auto* s = std::get_if<NrbfStringObject>(back.Find(back.rootId));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->value.size(), n);
    }
}

TEST(NrbfCodec, WriterRefusesAGraphItCannotWrite) {
    struct Row {
        const char* name;
        // Damages a valid graph in one place, so the expected message can be tied to that change.
        std::function<void(NrbfGraph&)> spoil;
        const char* error;
    };
    // Shared by the graphs of the rows; the spoilers change an object's values or replace the
    // object, but leave this metadata as it is.
    auto meta = Meta("C", "L", {{"n", NrbfMemberType::Primitive(P::Int32)}, {"s", NrbfMemberType::String()}});
    std::vector<Row> rows = {
        {"dangling reference", [](NrbfGraph& g) { std::get<NrbfClassObject>(g.At(1)).values[1] = NrbfRef{99}; },
         "refers to id 99"},
        {"wrong primitive", [](NrbfGraph& g) { std::get<NrbfClassObject>(g.At(1)).values[0] = true; },
         "does not hold a Int32"},
        {"string member holding an object",
         [](NrbfGraph& g) { std::get<NrbfClassObject>(g.At(1)).values[1] = NrbfRef{1}; }, "must hold a string"},
        {"value count", [](NrbfGraph& g) { std::get<NrbfClassObject>(g.At(1)).values.pop_back(); },
         "values for"},
        {"date out of range",
         [&](NrbfGraph& g) {
             // The common graph has no date member, so this row replaces object 1 with one that
             // has. One tick above kMaxTicks is the smallest value past the upper limit.
             auto m = Meta("D", "L", {{"d", NrbfMemberType::Primitive(P::DateTime)}});
             NrbfClassObject o{m, {DateTime{DateTime::kMaxTicks + 1, DateTimeKind::Utc}}};
             g.At(1) = o;
         },
         "out of range"},
        {"missing root", [](NrbfGraph& g) { g.rootId = 77; }, "root id 77"},
    };
    for (const Row& row : rows) {
        // Built anew for each row, so one row's damage does not carry over to the next.
        NrbfGraph g;
        g.Insert(1, NrbfClassObject{meta, {int32_t(1), NrbfRef{2}}});
        g.Insert(2, NrbfStringObject{"x"});
        g.rootId = 1;
        row.spoil(g);
        std::string error;
        // EXPECT rather than ASSERT, so the other rows still run after a failure; the row name
        // tells them apart.
        EXPECT_FALSE(NrbfWriter::Write(g, &error)) << row.name;
        EXPECT_NE(error.find(row.error), std::string::npos) << row.name << ": " << error;
    }
}

// --- streams as other writers lay them out ------------------------------------------------------

TEST(NrbfCodec, ReadsRecordsWithoutMemberTypesAndLibrariesInPlace) {
    // ClassWithMembers carries no types: each value is a record of its own. A library may come
    // right before the object that names it, inside a member value; ids may be negative.
    Bytes b;
    // The header names object 1 as the root, and library 2 is defined before the class that refers
    // to it.
    b.Header(1).Library(2, "L1");
    b.U8(3).I32(1).Str("Untyped").I32(3).Str("n").Str("s").Str("o").I32(2);  // ClassWithMembers
    // The record carries its own primitive type, since the class gives none for "n".
    b.U8(8).U8(uint8_t(P::Int32)).I32(-12);                                  // MemberPrimitiveTyped
    b.U8(6).I32(3).Str("text");                                              // BinaryObjectString
    // Stands where the value of "o" is due; the reader has to take in the library and then use the
    // next record as the value.
    b.Library(4, "L2");                                                      // library in place
    b.U8(5).I32(-5).Str("Inner").I32(1).Str("x").U8(0).U8(uint8_t(P::Double)).I32(4);
    double half = 0.5;
    int64_t raw;
    // Copies the bits of the double into an integer so that I64 can emit its eight bytes
    // unchanged.
    std::memcpy(&raw, &half, 8);
    b.I64(raw);
    b.End();
    NrbfGraph g = MustRead(b.b);
    const NrbfClassObject* root = g.RootClass();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->meta->name, "Untyped");
    EXPECT_EQ(root->meta->libraryName, "L1");
    // An empty type list is how a class read without types shows itself; its names and values are
    // filled as usual.
    EXPECT_TRUE(root->meta->memberTypes.empty());
    EXPECT_EQ(std::get<int32_t>(*root->Member("n")), -12);
    EXPECT_EQ(g.ResolveAs<NrbfStringObject>(*root->Member("s"))->value, "text");
    const NrbfClassObject* inner = g.ResolveAs<NrbfClassObject>(*root->Member("o"));
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->meta->libraryName, "L2");
    EXPECT_EQ(std::get<double>(inner->values[0]), 0.5);
}

TEST(NrbfCodec, ReadsForwardReferencesReusedMetadataAndOffsetArrays) {
    Bytes b;
    b.Header(1).Library(2);
    // Root: a member referring to id 4, which comes later; a second object reusing metadata.
    b.U8(5).I32(1).Str("Node").I32(2).Str("next").Str("when").U8(2).U8(0).U8(uint8_t(P::DateTime)).I32(2);
    b.U8(9).I32(4);
    // The top two bits hold the kind and the lower 62 the ticks, so the checks below expect Local
    // and the tick count without those bits.
    b.I64(int64_t((uint64_t(3) << 62) | 630822816000000000ull));  // kind bits 3: local (DST repeat)
    // No names or types follow, as they come from object 1. The next two lines are the values of
    // "next" and "when".
    b.U8(1).I32(4).I32(1);                                      // ClassWithId, metadata of object 1
    // The array is defined in place as the value of "next": one dimension, length 2, lower bound
    // 10, elements 7 and 8. The bound does not shift the elements, so 8 is found at index 1.
    b.U8(7).I32(5).U8(3).I32(1).I32(2).I32(10).U8(0).U8(uint8_t(P::Int32)).I32(7).I32(8);  // SingleOffset
    b.I64(int64_t(uint64_t(1) << 62));                                                 // Utc, tick 0
    // A record of its own between the objects, which nothing refers to.
    b.U8(15).I32(6).I32(2).U8(uint8_t(P::Boolean)).U8(1).U8(0);                         // ArraySinglePrimitive
    b.End().Raw({0xDE, 0xAD});  // bytes after the end are not read
    NrbfGraph g = MustRead(b.b);
    const NrbfClassObject* root = g.RootClass();
    ASSERT_TRUE(root);
    EXPECT_EQ(std::get<DateTime>(*root->Member("when")).kind, DateTimeKind::Local);
    EXPECT_EQ(std::get<DateTime>(*root->Member("when")).ticks, 630822816000000000ll);
    const NrbfClassObject* next = g.ResolveAs<NrbfClassObject>(*root->Member("next"));
    ASSERT_TRUE(next);
    // The pointers are compared: the second object shares the metadata and does not hold a copy.
    EXPECT_EQ(next->meta, root->meta);
    EXPECT_EQ(std::get<DateTime>(*next->Member("when")).kind, DateTimeKind::Utc);
    const NrbfObject* offsetArray = next ? g.Resolve(next->values[0]) : nullptr;
    EXPECT_TRUE(offsetArray && std::holds_alternative<NrbfArrayObject>(*offsetArray));
    auto* a = std::get_if<NrbfArrayObject>(g.Find(5));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->elements.size(), 2u);
    EXPECT_EQ(std::get<int32_t>(a->elements[1]), 8);
}

TEST(NrbfCodec, BrokenUtf8IsReplacedAsDotNetDoes) {
    Bytes b;
    // The prefix 7 counts bytes, not characters: a, FF, b, the three bytes of one Chinese
    // character, and C0.
    b.Header(1).U8(6).I32(1).U8(7).Raw({'a', 0xFF, 'b', 0xE4, 0xB8, 0xAD, 0xC0}).End();
    NrbfGraph g = MustRead(b.b);
    // FF and the unfinished C0 each become U+FFFD, while the valid three-byte sequence stays. The
    // literal is split before "b", which would otherwise be read as another hex digit of the
    // escape.
    EXPECT_EQ(std::get<NrbfStringObject>(*g.Find(1)).value, "a\xEF\xBF\xBD" "b中\xEF\xBF\xBD");
}

// --- damaged streams -------------------------------------------------------------------------

struct DamageRow {
    // Also becomes part of the test name, so it must be unique and made of letters, digits or
    // underscores.
    std::string name;
    std::vector<uint8_t> bytes;
    std::string error;  // part of the message
};
// GoogleTest finds this by overload and prints the row's name instead of its contents.
void PrintTo(const DamageRow& row, std::ostream* os) { *os << row.name; }

std::vector<DamageRow> DamageRows() {
    // Writes the head of a class record up to the member count. Member names, types and values are
    // left to the caller, so a row can stop or go wrong at any later point.
    auto cls = [](Bytes& b, int32_t id, int32_t members) {
        b.U8(4).I32(id).Str("C").I32(members);  // SystemClassWithMembersAndTypes
    };
    std::vector<DamageRow> rows;
    rows.push_back({"Empty", {}, "ends early"});
    rows.push_back({"NotAStream", Bytes{}.U8(5).I32(1).b, "not an MS-NRBF stream"});
    rows.push_back({"Version", Bytes{}.U8(0).I32(1).I32(-1).I32(2).I32(0).b, "format version 2.0"});
    rows.push_back({"NoMessageEnd", Bytes{}.Header().U8(6).I32(1).Str("x").b, "ends early"});
    rows.push_back({"RootNotDefined", Bytes{}.Header(9).U8(6).I32(1).Str("x").End().b, "root object id 9"});
    // The prefix FF FF 03 decodes to 127 + 127 * 128 + 3 * 16384 = 65535, and no text follows it.
    rows.push_back({"StringLongerThanStream", Bytes{}.Header().U8(6).I32(1).Raw({0xFF, 0xFF, 0x03}).b,
                    "exceeds the"});
    // Five bytes of seven bits are enough for a 32-bit length; here the fifth still announces a
    // sixth.
    rows.push_back({"LengthPrefixTooLong", Bytes{}.Header().U8(6).I32(1).Raw({0x80, 0x80, 0x80, 0x80, 0x80, 0x01}).b,
                    "string length prefix"});
    {
        Bytes b;
        b.Header();
        // The expected message names the count itself, so the refusal must come from checking it
        // against the stream and not from running out of bytes while reading names.
        cls(b, 1, 0x7FFFFFFF);
        rows.push_back({"HugeMemberCount", b.b, "member count 2147483647 exceeds"});
    }
    {
        Bytes b;
        b.Header();
        cls(b, 1, -1);
        rows.push_back({"NegativeMemberCount", b.b, "negative member count"});
    }
    // The array and its null run agree on 2147483647 elements, so a few bytes ask for a huge
    // allocation. The refusal has to come from the limit on values, as the stream is consistent in
    // itself.
    rows.push_back({"HugeNullArray", Bytes{}.Header().U8(16).I32(1).I32(0x7FFFFFFF).U8(14).I32(0x7FFFFFFF).End().b,
                    "values in the stream"});
    // Three dimensions of 65536 multiply to 2^48, which does not fit in 32 bits; a wrapped product
    // would be 0 and look harmless.
    rows.push_back({"HugeRectangularArray",
                    Bytes{}.Header().U8(7).I32(1).U8(2).I32(3).I32(65536).I32(65536).I32(65536).U8(2).End().b,
                    "more than"});
    // A thousand Int64 values need 8000 bytes, and just the end record is left.
    rows.push_back({"HugePrimitiveArray", Bytes{}.Header().U8(15).I32(1).I32(1000).U8(uint8_t(P::Int64)).End().b,
                    "exceeds the"});
    // A run of 4 in an array of 3.
    rows.push_back({"NullRunPastEnd", Bytes{}.Header().U8(16).I32(1).I32(3).U8(13).U8(4).End().b, "past the array"});
    rows.push_back({"ZeroNullRun", Bytes{}.Header().U8(16).I32(1).I32(3).U8(13).U8(0).End().b, "null run of 0"});
    {
        Bytes b;
        b.Header();
        cls(b, 1, 1);
        // The member is of type object, where a single null would be valid; a counted run makes
        // sense just for array elements.
        b.Str("m").U8(2).U8(13).U8(2).End();
        rows.push_back({"NullRunInAClass", b.b, "null run outside an array"});
    }
    {
        Bytes b;
        b.Header();
        cls(b, 1, 1);
        b.Str("m").U8(2).U8(9).I32(5).End();
        rows.push_back({"ReferenceToMissingId", b.b, "refers to id 5"});
    }
    {
        Bytes b;
        b.Header();
        cls(b, 1, 1);
        // The string sits inside object 1 and claims id 1 too, so the clash arises while the outer
        // object is still being read.
        b.Str("m").U8(1).U8(6).I32(1).Str("same id").End();
        rows.push_back({"IdDefinedTwice", b.b, "defined twice"});
    }
    rows.push_back({"ObjectIdZero", Bytes{}.Header(0).U8(6).I32(0).Str("x").End().b, "object id 0"});
    rows.push_back({"UnknownMetadata", Bytes{}.Header().U8(1).I32(1).I32(7).End().b, "metadata id 7"});
    rows.push_back({"UndefinedLibrary", Bytes{}.Header().U8(5).I32(1).Str("C").I32(0).I32(3).End().b,
                    "library id 3 is not defined"});
    rows.push_back({"LibraryTwice", Bytes{}.Header().Library(2).Library(2).End().b, "library id 2 defined twice"});
    {
        Bytes b;
        b.Header();
        cls(b, 1, 1);
        // The value 4 is a gap in the format's list of primitive types, so a plain range check
        // would not catch it.
        b.Str("m").U8(0).U8(4).U8(0).End();
        rows.push_back({"BadPrimitiveType", b.b, "bad primitive type 4"});
    }
    {
        Bytes b;
        b.Header();
        cls(b, 1, 1);
        b.Str("m").U8(9).End();
        rows.push_back({"BadMemberType", b.b, "bad member type 9"});
    }
    {
        Bytes b;
        b.Header();
        cls(b, 1, 1);
        b.Str("d").U8(0).U8(uint8_t(P::DateTime)).I64(DateTime::kMaxTicks + 1).End();
        rows.push_back({"DateTimeOutOfRange", b.b, "date-time ticks"});
    }
    {
        // Each object holds the next in place, deeper than the reader goes.
        Bytes b;
        b.Header();
        // 80 levels pass the limit of 64 with room to spare. No end record is written, since the
        // reader should give up before it gets that far.
        for (int i = 1; i <= 80; ++i) {
            cls(b, i, 1);
            b.Str("next").U8(2);
        }
        rows.push_back({"NestedTooDeep", b.b, "nested deeper than 64"});
    }
    {
        // The end of the stream where a member's value belongs.
        Bytes b;
        b.Header();
        cls(b, 1, 1);
        b.Str("m").U8(2).U8(11).End();
        rows.push_back({"MessageEndAsAValue", b.b, "unexpected record MessageEnd (11) as a value"});
    }
    rows.push_back({"MethodCall", Bytes{}.Header().U8(21).I32(0).End().b, "unexpected record MethodCall"});
    rows.push_back({"UnknownRecord", Bytes{}.Header().U8(99).End().b, "unexpected record unknown (99)"});
    // A reference is valid as a member or element value, but does not define an object by itself.
    rows.push_back({"ReferenceBetweenObjects", Bytes{}.Header().U8(9).I32(1).End().b, "between objects"});
    rows.push_back({"BadArrayRank", Bytes{}.Header().U8(7).I32(1).U8(0).I32(0).U8(2).End().b, "array rank 0"});
    return rows;
}

class NrbfDamage : public testing::TestWithParam<DamageRow> {};

TEST_P(NrbfDamage, IsRefusedWithItsReason) {
    const DamageRow& row = GetParam();
    std::string error;
    EXPECT_FALSE(NrbfReader::Read(row.bytes, &error));
    EXPECT_NE(error.find(row.error), std::string::npos) << error;
    // Besides the reason, the message has to say where in the stream the reader stopped.
    EXPECT_NE(error.find("offset "), std::string::npos) << error;
}

// Names each case after its row, so a failure shows the kind of damage and not an index.
INSTANTIATE_TEST_SUITE_P(Rows, NrbfDamage, testing::ValuesIn(DamageRows()),
                         [](const testing::TestParamInfo<DamageRow>& i) { return i.param.name; });

TEST(NrbfCodec, EveryTruncationIsRefused) {
    std::vector<uint8_t> bytes = MustWrite(RichGraph());
    // Runs from the empty stream to the one that lacks just its last byte, the MessageEnd record.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + long(cut));
        std::string error;
        // ASSERT stops at the first bad cut; the 20000-byte string alone gives that many cuts,
        // which could flood the output.
        ASSERT_FALSE(NrbfReader::Read(part, &error)) << "cut at " << cut;
        ASSERT_FALSE(error.empty());
    }
}

TEST(NrbfCodec, LimitsAreTheCallersToSet) {
    std::vector<uint8_t> bytes = MustWrite(RichGraph());
    std::string error;
    // The same bytes pass under the default limits, so the refusals below are due to the tightened
    // ones.
    EXPECT_TRUE(NrbfReader::Read(bytes, &error)) << error;
    NrbfLimits tight;
    // The graph has 15 objects: the root, two children, four arrays and eight strings.
    tight.maxObjects = 5;
    EXPECT_FALSE(NrbfReader::Read(bytes, &error, tight));
    EXPECT_NE(error.find("more than 5 objects"), std::string::npos) << error;
    // Restores the defaults so that the object limit does not trip before the one on values.
    tight = {};
    // The objs array alone has 820 elements.
    tight.maxSlots = 100;
    EXPECT_FALSE(NrbfReader::Read(bytes, &error, tight));
    EXPECT_NE(error.find("more than 100 values"), std::string::npos) << error;
}

}  // namespace
