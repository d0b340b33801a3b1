/*
 * Runs tables of messages through the call dispatcher, once as the server and once as a client.
 * Each message passes up to two stages: deciding finds the target or refuses the message, and
 * running decodes the arguments and calls the handler. Handlers note what they received on their
 * own object, so a row can state what ran, the exact log line and whether the peer broke the
 * protocol. The rows of a test share the call table and the objects, so the notes are cleared
 * before each row.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "NetBytes.h"
#include "remote/net/CallDispatch.h"
#include "remote/net/NetCallTable.h"
#include "remote/net/PeerProtocol.h"
#include "remote/net/Replication.h"

using namespace ktv;

namespace {

using nettest::Bytes;
using nettest::Le32;

struct Panel : NetObject {
    std::vector<std::string> seen;  // "connection:what", in arrival order
};
// A second class, so that a call meant for a Panel can be aimed at an object of the wrong kind.
struct Other : NetObject {};

constexpr uint32_t kPanelId = 1;
constexpr uint32_t kOtherId = 2;
// Not registered by the fixture, so looking it up finds no object.
constexpr uint32_t kGoneId = 77;
// Holds only while the player is the first object spawned, which SetUp asserts.
constexpr uint32_t kOwnedId = NetObject::kFirstSpawnedId;  // connection 3's player object

// The id in a message is the hash of this signature text, so registering and sending have to use
// the same definition.
constexpr NetCall<int32_t> kPress{"System.Void Panel::PressServerRpc(System.Int32)", CallKind::Command};
// The last argument makes the call owner-only: it is refused unless the calling connection owns
// the target object.
constexpr NetCall<std::string> kMine{"System.Void Panel::MineServerRpc(System.String)", CallKind::Command, true};
constexpr NetCall<> kBoom{"System.Void Panel::BoomServerRpc()", CallKind::Command};
constexpr NetCall<int32_t> kShow{"System.Void Panel::ShowClientRpc(System.Int32)", CallKind::Broadcast};
constexpr NetCall<std::string> kDirect{"System.Void Panel::DirectTarget(NetworkConnection,System.String)",
                                       CallKind::Targeted};

// Encodes a string argument with the real writer, in the form the handlers' arguments are decoded
// from.
Bytes Text(const std::string& s) {
    WireWriter w;
    w.Write(s);
    return w.Take();
}

// One message and all it should lead to. A row can be allowed and still run nothing: cut arguments
// pass the decision and fail only when Run decodes them.
struct Row {
    const char* name;
    NetMessage message;
    bool allowed;          // Decide lets it through to Run
    std::string ran;       // what the handler saw; empty: it never ran
    bool protocolError;
    // Compared only when a log line is expected; in the other rows the value is a filler.
    LogLevel level;
    std::string log;       // the whole line; empty: nothing logged
};

class CallDispatchTest : public ::testing::Test {
protected:
    std::shared_ptr<NetCallTable> calls = std::make_shared<NetCallTable>();
    Panel panel;
    Other other;
    Replication objects{nullptr};
    // A borrowed pointer: the replication takes over the object in AddPlayer and keeps it.
    Panel* owned = nullptr;

    void SetUp() override {
        auto note = [](Panel& self, const CallContext& ctx, const std::string& what) {
            self.seen.push_back(std::to_string(ctx.connection) + ":" + what);
        };
        calls->Add<Panel>(kPress, [note](Panel& self, const CallContext& ctx, const int32_t& n) {
            note(self, ctx, "press " + std::to_string(n));
        });
        calls->Add<Panel>(kMine, [note](Panel& self, const CallContext& ctx, const std::string& s) { note(self, ctx, s); });
        // Throws in order to show that a failing handler is turned into a log line and does not
        // escape from Run.
        calls->Add<Panel>(kBoom, [](Panel&) -> void { throw std::runtime_error("boom"); });
        calls->Add<Panel>(kShow, [note](Panel& self, const CallContext& ctx, const int32_t& n) {
            note(self, ctx, "show " + std::to_string(n));
        });
        calls->Add<Panel>(kDirect, [note](Panel& self, const CallContext& ctx, const std::string& s) { note(self, ctx, s); });
        ASSERT_EQ(objects.AddSceneObject(panel, kPanelId), "");
        ASSERT_EQ(objects.AddSceneObject(other, kOtherId), "");
        // Connection 3 is also the sender in the server test, so an owner-only call passes on this
        // object and is refused on the scene panel.
        owned = &static_cast<Panel&>(objects.AddPlayer(3, std::make_unique<Panel>()));
        ASSERT_EQ(owned->NetId(), kOwnedId);
    }

    void Check(CallDispatch::Side side, int32_t connection, const std::vector<Row>& rows) {
        CallDispatch dispatch(*calls, side);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            panel.seen.clear();
            owned->seen.clear();
            // The caller does the lookup and Decide turns a missing object into a refusal. The
            // lookup is made even for messages refused by their type, such as a hello.
            CallDispatch::Decision d = dispatch.Decide(row.message, connection, objects.Find(row.message.objectId));
            EXPECT_EQ(d.target != nullptr, row.allowed);
            EXPECT_TRUE(panel.seen.empty() && owned->seen.empty()) << "deciding runs nothing";
            if (d.target) {
                EXPECT_EQ(d.target, objects.Find(row.message.objectId));
                EXPECT_TRUE(d.log.empty()) << d.log;
                // Run returns a decision of its own that replaces the first, so the checks below
                // read the final outcome whether or not the message was let through.
                d = dispatch.Run(d, connection, row.message.body);
            }
            // The notes of both panels are joined, so a handler that ran twice, or on both
            // objects, would fail the comparison.
            std::vector<std::string> seen = panel.seen;
            seen.insert(seen.end(), owned->seen.begin(), owned->seen.end());
            EXPECT_EQ(seen, row.ran.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.ran});
            EXPECT_EQ(d.protocolError, row.protocolError);
            EXPECT_EQ(d.log, row.log);
            if (!row.log.empty()) {
                EXPECT_EQ(d.level, row.level);
            }
        }
    }
};

}  // namespace

// A wrong message type, an unknown id, a call of the wrong kind, bad arguments and an object of
// another class count as protocol errors. A missing object, an object the sender does not own and
// a throwing handler do not, since a correct peer can meet them.
TEST_F(CallDispatchTest, ServerTakesCommandsOnly) {
    constexpr auto W = LogLevel::Warning;
    constexpr auto E = LogLevel::Error;
    // The byte in an argument error is where reading stopped. With 5 0 0 0 9 the integer takes
    // bytes 0 to 3 and the 9 is left over at byte 4. With 1 0 the integer cannot be filled, so the
    // error names byte 0, where it began.
    Check(CallDispatch::Side::Server, 3,
          {
              {"command", NetMessage::Call(kPanelId, kPress.hash, Le32(5)), true, "3:press 5", false, W, ""},
              {"spawn from a client", NetMessage::Spawn(0x10000, 3, {}), false, "", true, W,
               "connection 3 sent a spawn message, which only a server sends: dropped"},
              {"value from a client", NetMessage::SyncValue(kPanelId, 1, Le32(0)), false, "", true, W,
               "connection 3 sent a value update message, which only a server sends: dropped"},
              {"unknown call id", NetMessage::Call(kPanelId, 0xdeadbeef, {}), false, "", true, E,
               "Unknown call id 0xdeadbeef from connection 3: dropped"},
              {"broadcast sent to the server", NetMessage::Call(kPanelId, kShow.hash, Le32(1)), false, "", true, E,
               "RPC ShowClientRpc called on server."},
              {"targeted call sent to the server", NetMessage::Call(kPanelId, kDirect.hash, Text("x")), false, "", true,
               E, "TargetRPC DirectTarget called on server."},
              // A race of a correct peer: not counted.
              {"object gone", NetMessage::Call(kGoneId, kPress.hash, Le32(5)), false, "", false, W,
               "Command PressServerRpc from connection 3 for unknown object 77: dropped"},
              {"owner-only on its own object", NetMessage::Call(kOwnedId, kMine.hash, Text("mine")), true, "3:mine", false,
               W, ""},
              {"owner-only on an object it does not own", NetMessage::Call(kPanelId, kMine.hash, Text("forged")), false,
               "", false, W, "Command MineServerRpc from connection 3 refused: scene object 1 is not its own"},
              {"arguments cut short", NetMessage::Call(kPanelId, kPress.hash, {1, 0}), true, "", true, E,
               "Command PressServerRpc from connection 3 dropped: bad arguments: truncated at byte 0"},
              {"trailing argument bytes", NetMessage::Call(kPanelId, kPress.hash, Bytes{5, 0, 0, 0, 9}), true, "", true,
               E, "Command PressServerRpc from connection 3 dropped: bad arguments: trailing bytes at byte 4"},
              {"object of another kind", NetMessage::Call(kOtherId, kPress.hash, Le32(5)), true, "", true, E,
               "Command PressServerRpc from connection 3 dropped: the object is of another kind"},
              // This side's fault, not the peer's.
              {"handler throws", NetMessage::Call(kPanelId, kBoom.hash, {}), true, "", false, E,
               "Command BoomServerRpc from connection 3 dropped: the handler failed: boom"},
          });
}

// The reverse of the server's rules: here a command is the protocol error. The log lines carry no
// connection number, because the server is the only sender a client has.
TEST_F(CallDispatchTest, ClientTakesBroadcastsAndTargetedCalls) {
    constexpr auto W = LogLevel::Warning;
    constexpr auto E = LogLevel::Error;
    // On a client the context is its own number, the one a targeted call was meant for.
    Check(CallDispatch::Side::Client, 5,
          {
              {"broadcast", NetMessage::Call(kPanelId, kShow.hash, Le32(2)), true, "5:show 2", false, W, ""},
              {"targeted call", NetMessage::Call(kPanelId, kDirect.hash, Text("歌")), true, "5:歌", false, W, ""},
              {"command sent to a client", NetMessage::Call(kPanelId, kPress.hash, Le32(1)), false, "", true, E,
               "Command PressServerRpc called on client."},
              {"unknown call id", NetMessage::Call(kPanelId, 0x0badf00d, {}), false, "", true, E,
               "Unknown call id 0x0badf00d from the server: dropped"},
              {"broadcast for an object gone", NetMessage::Call(kGoneId, kShow.hash, Le32(2)), false, "", false, W,
               "RPC ShowClientRpc for unknown object 77: dropped"},
              {"targeted call for an object gone", NetMessage::Call(kGoneId, kDirect.hash, Text("x")), false, "", false,
               W, "TargetRPC DirectTarget for unknown object 77: dropped"},
              {"arguments cut short", NetMessage::Call(kPanelId, kShow.hash, {1, 2}), true, "", true, E,
               "broadcast ShowClientRpc dropped: bad arguments: truncated at byte 0"},
              {"a handshake message after the handshake", NetMessage::Hello(PeerProtocol::kMagic, PeerProtocol::kVersion), false, "", true, W,
               "The server sent a hello message: dropped"},
          });
}
