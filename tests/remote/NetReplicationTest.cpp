/*
 * Checks the table that keeps networked objects in step between a server and its clients, entirely
 * in memory. On the server side TakeValueUpdates gathers changed SyncVar values, while WorldState
 * describes the present state for a newcomer; on the client side ApplyFromServer turns such
 * messages back into objects and values. Scene objects belong to the caller and have ids below
 * 65536, while spawned objects belong to the table and are numbered from there. Whole message
 * lists are compared, so their order matters as well as their content.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "NetBytes.h"
#include "remote/net/NetMessage.h"
#include "remote/net/Replication.h"
#include "remote/net/SyncVar.h"
#include "remote/net/Wire.h"

using namespace ktv;

namespace {

using nettest::Bytes;

// A SyncVar is given its owning object, its index and a starting value. Messages carry the index,
// not the member name, so 1 and 2 here must match the numbers in the expected messages.
struct Player : NetObject {
    SyncVar<int32_t> score{*this, 1, 0};
    SyncVar<std::string> name{*this, 2, ""};
};

struct Board : NetObject {
    SyncVar<float> level{*this, 1, 0.5f};
};

// Scene ids lie in 1..65535 and spawned ids start at 65536, so 3 cannot collide with a spawned
// object.
constexpr uint32_t kBoardId = 3;
constexpr uint32_t kFirst = NetObject::kFirstSpawnedId;
// 0xc3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte.
const std::string kBadUtf8 = "\xc3\x28";  // the writer refuses it

// The argument's type picks the encoding, which is why callers write int32_t{7} or
// std::string("a") rather than a bare literal.
template <class T>
Bytes Enc(const T& value) {
    WireWriter w;
    w.Write(value);
    return w.Take();
}

// The table takes ownership and returns a reference to the same object, so the downcast holds
// because a Player went in. The reference is good until the object is removed and its unique_ptr
// dropped.
Player& AddPlayer(Replication& table, int32_t connection) {
    return static_cast<Player&>(table.AddPlayer(connection, std::make_unique<Player>()));
}

// Flattens records to "level: text", so severity, wording and order are compared together.
std::vector<std::string> Lines(const std::vector<LogRecord>& log) {
    std::vector<std::string> out;
    for (const LogRecord& r : log) out.push_back(std::string(LogLevelName(r.level)) + ": " + r.text);
    return out;
}

// A table on its own, as the manager holds one; the scene object outlives it.
struct Fixture {
    // Members are destroyed in reverse order of declaration, so the board has to come before the
    // table to outlive it.
    Board board;
    Replication table{nullptr};
    // AddSceneObject reports a failure as text; an empty string means the object was registered.
    Fixture() { EXPECT_EQ(table.AddSceneObject(board, kBoardId), ""); }
};

}  // namespace

TEST(Replication, WhatANewConnectionIsSent) {
    struct Row {
        const char* name;
        std::function<void(Fixture&)> setup;
        std::vector<NetMessage> expected;
    };
    std::vector<Row> rows = {
        {"scene values only", [](Fixture&) {}, {NetMessage::SyncValue(kBoardId, 1, Enc(0.5f))}},
        {"players first, in id order, each with all its values",
         [](Fixture& f) {
             // Owner 0 gets id kFirst and owner 2 gets kFirst + 1. Values left alone still travel
             // with their starting state, here an empty name for the first player and a score of 0
             // for the second.
             AddPlayer(f.table, 0).score = 7;
             AddPlayer(f.table, 2).name = "歌";
             f.board.level = 0.25f;
         },
         {NetMessage::Spawn(kFirst, 0, {{1, Enc(int32_t{7})}, {2, Enc(std::string())}}),
          NetMessage::Spawn(kFirst + 1, 2, {{1, Enc(int32_t{0})}, {2, Enc(std::string("歌"))}}),
          NetMessage::SyncValue(kBoardId, 1, Enc(0.25f))}},
        {"a value the wire refuses is left out, the others travel",
         [](Fixture& f) {
             // The spawn goes out without value 2. The board's single value is NaN, so the board
             // yields no message at all.
             AddPlayer(f.table, 1).name = kBadUtf8;
             f.board.level = std::numeric_limits<float>::quiet_NaN();
         },
         {NetMessage::Spawn(kFirst, 1, {{1, Enc(int32_t{0})}})}},
        {"a removed player is not sent",
         [](Fixture& f) {
             AddPlayer(f.table, 1);
             AddPlayer(f.table, 2);
             // The returned unique_ptr is dropped at the end of this statement, which destroys the
             // player. The other one keeps kFirst + 1; ids do not move up.
             EXPECT_NE(f.table.Remove(kFirst), nullptr);
         },
         {NetMessage::Spawn(kFirst + 1, 2, {{1, Enc(int32_t{0})}, {2, Enc(std::string())}}),
          NetMessage::SyncValue(kBoardId, 1, Enc(0.5f))}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        row.setup(f);
        EXPECT_EQ(f.table.WorldState(), row.expected);
    }
}

TEST(Replication, ChangedValuesTravelOncePerTakeWithTheirLatestState) {
    struct Row {
        const char* name;
        std::function<void(Fixture&, Player&)> change;
        bool encode;  // someone to send to
        std::vector<NetMessage> messages;
        std::vector<std::string> errors;
    };
    std::vector<Row> rows = {
        {"nothing changed", [](Fixture&, Player&) {}, true, {}, {}},
        {"set to the value it has", [](Fixture&, Player& p) { p.score = 0; }, true, {}, {}},
        {"changed twice: once, the latest",
         [](Fixture&, Player& p) {
             // Two assignments leave one pending change, and the message takes the value as it
             // stands at the take: 2 is sent, 1 never is.
             p.score = 1;
             p.score = 2;
         },
         true, {NetMessage::SyncValue(kFirst, 1, Enc(int32_t{2}))}, {}},
        {"scene and spawned objects, in object order",
         [](Fixture& f, Player& p) {
             // The name is set before the level, yet the board's message comes first: the order
             // follows the object ids, 3 before 65536, not the order of the changes.
             p.name = "a";
             f.board.level = 0.75f;
         },
         true, {NetMessage::SyncValue(kBoardId, 1, Enc(0.75f)), NetMessage::SyncValue(kFirst, 2, Enc(std::string("a")))},
         {}},
        {"nobody to send to: cleared, not sent later", [](Fixture&, Player& p) { p.score = 5; }, false, {}, {}},
        {"a value the wire refuses is reported, the others go",
         [](Fixture&, Player& p) {
             // The refused value ends up in errors and does not hold back the score. Its pending
             // change is cleared too, since the second take must not report it again.
             p.name = kBadUtf8;
             p.score = 3;
         },
         true, {NetMessage::SyncValue(kFirst, 1, Enc(int32_t{3}))}, {"Value 2 of object 65536 cannot be sent"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        Player& p = AddPlayer(f.table, 1);
        f.table.TakeValueUpdates(true);  // what was set before the row
        row.change(f, p);
        Replication::ValueUpdates updates = f.table.TakeValueUpdates(row.encode);
        EXPECT_EQ(updates.messages, row.messages);
        EXPECT_EQ(updates.errors, row.errors);
        // Asking with true even after a row that took with false shows that the change was
        // discarded, not kept for the first listener.
        Replication::ValueUpdates again = f.table.TakeValueUpdates(true);
        EXPECT_TRUE(again.messages.empty() && again.errors.empty()) << "a change travels once";
    }
}

TEST(Replication, PlayersAreIndexedByOwnerAndIdsAreNeverGivenTwice) {
    Fixture f;
    Player& box = AddPlayer(f.table, 0);
    Player& a = AddPlayer(f.table, 1);
    Player& b = AddPlayer(f.table, 2);
    EXPECT_EQ(box.NetId(), kFirst);
    EXPECT_EQ(b.NetId(), kFirst + 2);
    EXPECT_EQ(a.OwnerConnection(), 1);
    EXPECT_EQ(f.table.PlayerObject(1), &a);
    EXPECT_EQ(f.table.Find(kFirst + 1), &a);
    EXPECT_EQ(f.table.OwnedBy(2), std::vector<uint32_t>{kFirst + 2});
    EXPECT_EQ(f.table.SpawnedIds(), (std::vector<uint32_t>{kFirst, kFirst + 1, kFirst + 2}));

    // Remove hands ownership back, so the reference a stays valid while gone holds the object. The
    // lookups by id, by player and by owner must all have lost it by then.
    std::unique_ptr<NetObject> gone = f.table.Remove(kFirst + 1);
    EXPECT_EQ(gone.get(), &a);
    EXPECT_EQ(f.table.PlayerObject(1), nullptr);
    EXPECT_EQ(f.table.Find(kFirst + 1), nullptr);
    EXPECT_TRUE(f.table.OwnedBy(1).empty());
    EXPECT_EQ(f.table.Remove(kFirst + 1), nullptr) << "removed once";
    EXPECT_EQ(f.table.Remove(kBoardId), nullptr) << "scene objects are the caller's";
    // Three ids were given out, so the next is kFirst + 3 although kFirst + 1 is free again. A
    // late message about the removed player therefore cannot hit its successor.
    EXPECT_EQ(AddPlayer(f.table, 1).NetId(), kFirst + 3) << "a rejoin gets a new id";
    // Connections 0 and 2, plus 1 after its return.
    EXPECT_EQ(f.table.PlayerObjects().size(), 3u);

    // The text names the id the board already has, 3, not the 4 asked for.
    EXPECT_EQ(f.table.AddSceneObject(f.board, 4), "scene object 3 is registered already");
    Board other;
    EXPECT_EQ(f.table.AddSceneObject(other, kBoardId), "Scene object id 3 is taken");
    // The refusal above left this object unregistered, so it can be offered again. kFirst is the
    // first id past the scene range.
    EXPECT_EQ(f.table.AddSceneObject(other, kFirst), "Scene object id 65536 is outside 1..65535");
    // Drops the table's entry while the board itself lives on in the fixture.
    f.table.Forget(f.board);
    EXPECT_EQ(f.table.Find(kBoardId), nullptr);
}

TEST(Replication, ClientAppliesWhatTheServerSays) {
    struct Row {
        const char* name;
        std::vector<NetMessage> messages;  // applied in order; the last one's outcome is checked
        bool spawned;                      // the last made an object, to be started
        // Id of the object the caller still has to take down, 0 for none. ApplyFromServer leaves
        // that object in the table.
        uint32_t despawn;
        std::vector<std::string> log;
        std::function<void(Fixture&)> then;
    };
    // Bad input is dropped in the smallest piece: in a spawn, the unknown index 9 and a one-byte
    // int32 each cost a warning while the name still arrives. A second spawn under a taken id
    // leaves the first object and its owner 4 in place. Despawn reaches spawned objects alone, so
    // a scene object's id is reported as unknown.
    std::vector<Row> rows = {
        {"spawn with its values", {NetMessage::Spawn(kFirst, 4, {{1, Enc(int32_t{7})}, {2, Enc(std::string("歌"))}})},
         true, 0, {},
         [](Fixture& f) {
             // The cast confirms that the factory's type was built, and the ASSERT leaves the
             // lambda before a null p could be used.
             auto* p = dynamic_cast<Player*>(f.table.Find(kFirst));
             ASSERT_NE(p, nullptr);
             EXPECT_EQ(p->OwnerConnection(), 4);
             EXPECT_EQ(p->score.Get(), 7);
             EXPECT_EQ(p->name.Get(), "歌");
             EXPECT_EQ(f.table.PlayerObject(4), p);
         }},
        {"spawn with a value the object does not have, or one that does not decode",
         {NetMessage::Spawn(kFirst, 4, {{9, Enc(int32_t{1})}, {1, Bytes{1}}, {2, Enc(std::string("x"))}})}, true, 0,
         {"warning: Value 9 of object 65536 dropped: no such value",
          "warning: Value 1 of object 65536 dropped: truncated at byte 0"},
         [](Fixture& f) { EXPECT_EQ(static_cast<Player*>(f.table.Find(kFirst))->name.Get(), "x"); }},
        {"spawn of an id taken", {NetMessage::Spawn(kFirst, 4, {}), NetMessage::Spawn(kFirst, 5, {})}, false, 0,
         {"warning: Spawn of object 65536 dropped: the id is taken"},
         [](Fixture& f) { EXPECT_EQ(f.table.Find(kFirst)->OwnerConnection(), 4); }},
        {"spawn under a scene object's id", {NetMessage::Spawn(kBoardId, 4, {})}, false, 0,
         {"warning: Spawn of object 3 dropped: the id is taken"},
         [](Fixture& f) { EXPECT_EQ(f.table.Find(kBoardId), &f.board); }},
        {"despawn of a spawned object", {NetMessage::Spawn(kFirst, 4, {}), NetMessage::Despawn(kFirst)}, false, kFirst,
         {}, [](Fixture& f) { EXPECT_NE(f.table.Find(kFirst), nullptr) << "the manager stops it, then removes it"; }},
        {"despawn of an unknown object", {NetMessage::Despawn(kFirst)}, false, 0,
         {"warning: Despawn of unknown object 65536: dropped"}, nullptr},
        {"despawn of a scene object", {NetMessage::Despawn(kBoardId)}, false, 0,
         {"warning: Despawn of unknown object 3: dropped"}, nullptr},
        {"value of a scene object", {NetMessage::SyncValue(kBoardId, 1, Enc(0.125f))}, false, 0, {},
         [](Fixture& f) { EXPECT_EQ(f.board.level.Get(), 0.125f); }},
        {"value of an unknown object", {NetMessage::SyncValue(99, 1, Enc(0.125f))}, false, 0,
         {"warning: Value 1 of object 99 dropped: unknown object"}, nullptr},
        {"value that does not decode", {NetMessage::SyncValue(kBoardId, 1, Bytes{0, 0, 0xc0, 0x7f})}, false, 0,
         {"warning: Value 1 of object 3 dropped: not a finite number at byte 0"},
         [](Fixture& f) { EXPECT_EQ(f.board.level.Get(), 0.5f); }},
        {"value the object does not have", {NetMessage::SyncValue(kBoardId, 2, Enc(0.125f))}, false, 0,
         {"warning: Value 2 of object 3 dropped: no such value"}, nullptr},
    };
    // Ignores the connection number it is given; the owner checked in the rows is set by the table
    // from the spawn message.
    Replication::Factory factory = [](int32_t) { return std::make_unique<Player>(); };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        Replication::Applied applied;
        // Each message overwrites the outcome, so the checks below see the last one alone and the
        // earlier ones serve as preparation.
        for (const NetMessage& m : row.messages) applied = f.table.ApplyFromServer(m, factory);
        EXPECT_EQ(applied.spawned != nullptr, row.spawned);
        if (applied.spawned) {
            // The pointer must lead to the object held in the table, the same one a lookup by the
            // message's id finds.
            EXPECT_EQ(applied.spawned, f.table.Find(row.messages.back().objectId));
        }
        EXPECT_EQ(applied.despawn, row.despawn);
        EXPECT_EQ(Lines(applied.log), row.log);
        if (row.then) row.then(f);
    }
}

TEST(Replication, ClientWithoutAPlayerObjectForASpawnSaysSo) {
    Fixture f;
    // A factory may return null. The spawn is then logged as an error rather than a warning, and
    // nothing is entered under the id.
    Replication::Applied applied =
        f.table.ApplyFromServer(NetMessage::Spawn(kFirst, 4, {}), [](int32_t) { return std::unique_ptr<NetObject>(); });
    EXPECT_EQ(applied.spawned, nullptr);
    EXPECT_EQ(Lines(applied.log), std::vector<std::string>{"error: No player object made for connection 4"});
    EXPECT_EQ(f.table.Find(kFirst), nullptr);
    // Without a factory the table makes a bare object.
    applied = f.table.ApplyFromServer(NetMessage::Spawn(kFirst, 4, {}), nullptr);
    // The same id works this time, so the failed spawn did not use it up.
    ASSERT_NE(applied.spawned, nullptr);
    EXPECT_EQ(applied.spawned->OwnerConnection(), 4);
}
