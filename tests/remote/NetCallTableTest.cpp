/*
 * Checks how a signature text becomes a call id and a short name, and how the table stores, finds
 * and invokes handlers by that id. The id is a 32-bit hash, so two texts can share one; a pair
 * found by search shows that the second registration is refused and the first kept. An entry found
 * by its id decodes raw argument bytes and runs the handler, or returns an error text without
 * running it.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "remote/net/Fnv1a.h"
#include "remote/net/NetCallTable.h"
#include "remote/net/Wire.h"

using namespace ktv;

namespace {

struct Panel : NetObject {
    // Filled by the handler, so an empty list shows that a refused call did not reach it.
    std::vector<std::string> seen;
};
struct Other : NetObject {};

constexpr NetCall<int32_t, std::string> kPress{"System.Void Panel::PressServerRpc(System.Int32,System.String)",
                                                CallKind::Command};
constexpr NetCall<> kPing{"System.Void Panel::PingClientRpc()", CallKind::Broadcast};

// Writes the arguments in signature order, the order in which the table reads them back.
std::vector<uint8_t> Args(int32_t n, const std::string& s) {
    WireWriter w;
    w.Write(n);
    w.Write(s);
    return w.Take();
}

// Two different signatures with one 32-bit FNV-1a hash, found by search (a 32-bit hash
// collides within a few hundred thousand names).
std::pair<std::string, std::string> FindCollision() {
    // The names differ only in their number, so the map can hold an index and rebuild the text
    // when it is needed.
    auto name = [](int i) { return "System.Void Probe::Call" + std::to_string(i) + "()"; };
    std::unordered_map<uint32_t, int> seen;
    seen.reserve(1 << 20);
    // Has no end condition of its own: the loop leaves through the return at the first repeated
    // hash.
    for (int i = 0;; ++i) {
        // emplace keeps the existing entry when the hash is taken, so it->second is the earlier
        // index and i the later one.
        auto [it, fresh] = seen.emplace(Fnv1a32(name(i)), i);
        if (!fresh) return {name(it->second), name(i)};
    }
}

}  // namespace

TEST(Fnv1a, PublishedTestVectors) {
    struct Row {
        const char* text;
        uint32_t hash;
    };
    for (Row r : {Row{"", 0x811c9dc5}, Row{"a", 0xe40c292c}, Row{"b", 0xe70c2de5}, Row{"c", 0xe60c2c52},
                  Row{"d", 0xe10c2473}, Row{"e", 0xe00c22e0}, Row{"f", 0xe30c2799}, Row{"fo", 0x6222e842},
                  Row{"foo", 0xa9f37ed7}, Row{"foob", 0x3f5076ef}, Row{"fooba", 0x39aaa18a},
                  Row{"foobar", 0xbf9cf968}}) {
        EXPECT_EQ(Fnv1a32(r.text), r.hash) << '"' << r.text << '"';
    }
    static_assert(Fnv1a32("foobar") == 0xbf9cf968u, "usable at compile time, for call definitions");
}

TEST(Fnv1a, CallIdIsTheHashOfTheSignatureText) {
    constexpr NetCall<std::string> call{"System.Void PlayerDataSync::AddSongToTopServerRpc(SongDataMirror)",
                                        CallKind::Command};
    EXPECT_EQ(call.hash, Fnv1a32("System.Void PlayerDataSync::AddSongToTopServerRpc(SongDataMirror)"));
    // Server and Client variants of one call differ in a single word and still get separate ids,
    // so both can be registered.
    EXPECT_NE(call.hash, Fnv1a32("System.Void PlayerDataSync::AddSongToTopClientRpc(SongDataMirror)"));
}

TEST(NetCall, ShortNameForLogLines) {
    struct Row {
        const char* signature;
        const char* name;
    };
    // The name runs from behind the :: to the opening bracket. A text without one of these marks
    // is cut only at the other, and one without both stays whole, as bare does.
    for (Row r : {Row{"System.Void PlayerDataSync::AddSongToTopServerRpc(SongDataMirror)", "AddSongToTopServerRpc"},
                  Row{"System.Void RemotePanel::RefreshUIClientRpc(System.Int32,System.Int32,System.Int32,System.Single)",
                      "RefreshUIClientRpc"},
                  Row{"NoClass()", "NoClass"}, Row{"bare", "bare"}}) {
        EXPECT_EQ(CallShortName(r.signature), r.name);
    }
}

TEST(NetCallTable, DuplicateIdIsRefusedNamingBothSignatures) {
    auto [first, second] = FindCollision();
    // The pair is checked first, so that a failure further down points to the table and not to the
    // search.
    ASSERT_NE(first, second);
    ASSERT_EQ(Fnv1a32(first), Fnv1a32(second));
    NetCallTable table;
    NetCall<> a{first, CallKind::Command};
    // The kind differs as well, which does not help: the id alone decides whether an entry is a
    // duplicate.
    NetCall<> b{second, CallKind::Broadcast};
    // TryAdd returns an error text on refusal and nothing on success, so false here means added.
    EXPECT_FALSE(table.TryAdd<Panel>(a, [](Panel&) {}));
    auto error = table.TryAdd<Panel>(b, [](Panel&) {});
    ASSERT_TRUE(error);
    EXPECT_NE(error->find(first), std::string::npos) << *error;
    EXPECT_NE(error->find(second), std::string::npos) << *error;
    EXPECT_EQ(table.Size(), 1u);
    EXPECT_EQ(table.Find(a.hash)->signature, first) << "the first stays";
}

TEST(NetCallTableDeathTest, DuplicateIdStopsTheProgram) {
    // This style runs the test binary anew for the child process instead of continuing from a
    // plain fork, which matters when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Add ends the process where TryAdd would return its text. The block runs in the child, so the
    // test program itself goes on.
    EXPECT_DEATH(
        {
            NetCallTable table;
            table.Add<Panel>(kPing, [](Panel&) {});
            table.Add<Panel>(kPing, [](Panel&) {});
        },
        "duplicate call id");
}

TEST(NetCallTable, InvokeDecodesTheArgumentsOrRefusesTheCall) {
    NetCallTable table;
    table.Add<Panel>(kPress, [](Panel& self, const CallContext& ctx, const int32_t& n, const std::string& s) {
        self.seen.push_back(std::to_string(ctx.connection) + ":" + std::to_string(n) + ":" + s);
    });
    const auto* entry = table.Find(kPress.hash);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, "PressServerRpc");
    EXPECT_EQ(entry->kind, CallKind::Command);

    struct Row {
        const char* name;
        std::vector<uint8_t> args;
        bool onOther;  // sent to an object of another class
        std::string error;
    };
    // The encoding takes 11 bytes: 4 for the integer, 4 for the string length and 3 for the UTF-8
    // character. An added byte is therefore trailing at byte 11, and a missing last byte cuts the
    // text that begins at byte 8.
    auto good = Args(4, "歌");
    auto trailing = good;
    trailing.push_back(0);
    auto cut = good;
    cut.pop_back();
    std::vector<Row> rows = {
        {"good", good, false, ""},
        {"trailing byte", trailing, false, "bad arguments: trailing bytes at byte 11"},
        {"cut inside the string", cut, false, "bad arguments: truncated at byte 8"},
        {"nothing", {}, false, "bad arguments: truncated at byte 0"},
        {"object of another kind", good, true, "the object is of another kind"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Panel panel;
        Other other;
        // The cast gives both branches the common base type. The entry receives only that base, so
        // it has to check the class at run time before it calls the handler.
        NetObject& target = row.onOther ? static_cast<NetObject&>(other) : panel;
        std::string error = entry->invoke(target, row.args, CallContext{7});
        EXPECT_EQ(error, row.error);
        if (row.error.empty()) {
            EXPECT_EQ(panel.seen, std::vector<std::string>{"7:4:歌"});
        } else {
            EXPECT_TRUE(panel.seen.empty()) << "a refused call runs nothing";
        }
    }
}

TEST(NetCallTable, HandlerWithoutContextAndWithoutArguments) {
    NetCallTable table;
    int pings = 0;
    table.Add<Panel>(kPing, [&](Panel&) { ++pings; });
    Panel panel;
    EXPECT_EQ(table.Find(kPing.hash)->invoke(panel, {}, CallContext{}), "");
    // A call without arguments expects an empty body, so even the first byte is trailing. The
    // count below stays at 1 because this call is refused.
    EXPECT_EQ(table.Find(kPing.hash)->invoke(panel, std::vector<uint8_t>{1}, CallContext{}),
              "bad arguments: trailing bytes at byte 0");
    EXPECT_EQ(pings, 1);
    // An unregistered id yields null, so a caller has to check the entry before invoking it.
    EXPECT_EQ(table.Find(Fnv1a32("nothing registered")), nullptr);
}
