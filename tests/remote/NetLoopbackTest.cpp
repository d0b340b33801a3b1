/*
 * Runs several network managers in one process, joined over loopback sockets and driven by one
 * shared frame, so that a server, its own client and a few phones can be observed together. The
 * fixture builds instances around a common call table; its handlers write what arrived into the
 * instance that received it, and the tests compare those records, the recorded manager events and
 * the log. Nothing moves between instances by itself: Pump or frame.Update has to run before a
 * result can be expected. Raw peers stand in for a misbehaving client or server, and the tests
 * then check that other connections are still served. Timeouts are tested by advancing frame time
 * in large steps, and the descriptor-limit test runs in a forked child so that its lowered limit
 * stays there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/Frame.h"
#include "app/Log.h"
#include "remote/NetTestSupport.h"
#include "remote/net/NetCallTable.h"
#include "remote/net/NetIo.h"
#include "remote/net/NetworkManager.h"
#include "remote/net/SyncVar.h"

using namespace ktv;
using namespace ktv::nettest;

namespace {

struct Instance;

// A player object as the queue component would be: commands relayed as broadcasts, a
// targeted call, an owner-only command and one synchronised value with a hook.
struct TestPlayer : NetObject {
    // Set by the player factory to the instance whose manager holds this copy. Handlers reach
    // their records through it, which is how one call table can serve several instances in the
    // same process.
    Instance* instance = nullptr;
    // The 1 is the value's id on the wire; the rogue server test sends its SyncValue under the
    // same number. The hook gets the old value first and the new one second, and writes into this
    // very object, so each instance's copy keeps its own history.
    SyncVar<float> progress{*this, 1, 0.0f, [this](const float& o, const float& n) { hooks.push_back({o, n}); }};
    std::vector<std::pair<float, float>> hooks;
    std::vector<std::string> ownerOnly;  // on the server's copy
    bool localStarted = false;
    void OnStartLocalPlayer() override { localStarted = true; }
};

// A scene object present on every instance, as the remote panel is.
struct TestPanel : NetObject {
    // Values received through kShow, in arrival order. Each instance has its own panel, so a
    // broadcast leaves one entry per instance that got it.
    std::vector<int32_t> shown;
};

// Registered under the same id on each instance, which lets a call name the panel without the
// server spawning it first.
constexpr uint32_t kPanelId = 1;

// The template arguments fix both the handler's parameters and the order of values on the wire.
// Raw peers use the hash member as the call id when they build messages by hand, and the log
// messages checked below carry the short method name taken from the signature text.
constexpr NetCall<int32_t> kEcho{"System.Void TestPlayer::EchoServerRpc(System.Int32)", CallKind::Command};
constexpr NetCall<int32_t, int32_t> kEchoed{"System.Void TestPlayer::EchoClientRpc(System.Int32,System.Int32)",
                                            CallKind::Broadcast};
constexpr NetCall<std::string> kDirect{"System.Void TestPlayer::DirectTarget(NetworkConnection,System.String)",
                                       CallKind::Targeted};
// The final true restricts the command to the connection that owns the object. The other commands
// here leave it out, so a client may send them on another client's player or on the panel.
constexpr NetCall<std::string> kOwnerOnly{"System.Void TestPlayer::OwnerOnlyServerRpc(System.String)",
                                          CallKind::Command, true};
constexpr NetCall<float> kSetProgress{"System.Void TestPlayer::SetProgressServerRpc(System.Single)",
                                      CallKind::Command};
constexpr NetCall<std::string> kNote{"System.Void TestPlayer::NoteServerRpc(System.String)", CallKind::Command};
constexpr NetCall<std::string> kBulk{"System.Void TestPlayer::BulkClientRpc(System.String)", CallKind::Broadcast};
constexpr NetCall<int32_t> kPress{"System.Void TestPanel::PressServerRpc(System.Int32)", CallKind::Command};
constexpr NetCall<int32_t> kShow{"System.Void TestPanel::ShowClientRpc(System.Int32)", CallKind::Broadcast};

// Turns the manager's virtual callbacks into text lines, so that a test can compare a whole
// sequence of events and notice a missing, additional or misplaced one. The exact wording matters,
// since the tests match these strings in full.
class TestManager : public NetworkManager {
public:
    using NetworkManager::NetworkManager;
    std::vector<std::string> events;

protected:
    void OnServerConnect(int32_t c) override {
        // The base class runs first for connect, add player and disconnect: these overrides record
        // the event on top of the normal handling and do not replace it.
        NetworkManager::OnServerConnect(c);
        events.push_back("server connect " + std::to_string(c));
    }
    void OnServerAddPlayer(int32_t c) override {
        NetworkManager::OnServerAddPlayer(c);
        events.push_back("server add player " + std::to_string(c));
    }
    void OnServerDisconnect(int32_t c) override {
        NetworkManager::OnServerDisconnect(c);
        events.push_back("server disconnect " + std::to_string(c));
    }
    void OnServerError(int32_t c, const std::string& m) override {
        events.push_back("server error " + std::to_string(c) + ": " + m);
    }
    void OnClientConnect() override { events.push_back("client connect"); }
    void OnClientDisconnect() override { events.push_back("client disconnect"); }
    void OnClientError(const std::string& m) override { events.push_back("client error: " + m); }
};

// One simulated device: its manager, its scene panel and the records its handlers fill. The
// manager is declared last and is therefore destroyed first, while the panel registered with it
// and the vectors its players write to still exist.
struct Instance {
    std::vector<std::pair<int32_t, int32_t>> echoes;  // (value, sender) in arrival order
    std::vector<std::string> direct;
    // Counts kBulk broadcasts without keeping their text, which would add up to many megabytes in
    // the queue limit test.
    size_t bulk = 0;
    TestPanel panel;
    std::unique_ptr<TestManager> manager;

    // Matches a complete event line, not a part of it, and reads through manager, so it must not
    // be called after the manager has been reset.
    bool Has(const std::string& event) const {
        return std::find(manager->events.begin(), manager->events.end(), event) != manager->events.end();
    }
    // This instance's copy of the player owned by the given connection, or null when there is
    // none. The same player has a separate copy on each instance, so host.Player(1) and
    // a.Player(1) are different objects with separate hooks and ownerOnly lists.
    TestPlayer* Player(int32_t connection) const { return dynamic_cast<TestPlayer*>(manager->PlayerObject(connection)); }
    TestPlayer* Local() const { return dynamic_cast<TestPlayer*>(manager->LocalPlayer()); }
};

// Builds the table that the fixture's managers share. Command handlers run on the server's copy of
// an object; broadcast and targeted handlers run on the receiving client's copy. An echo shows the
// round trip: connection 1 sends 101, the server's handler broadcasts (101, 1), and each client
// appends {101, 1} to its own echoes.
std::shared_ptr<NetCallTable> MakeCalls() {
    auto t = std::make_shared<NetCallTable>();
    t->Add<TestPlayer>(kEcho, [](TestPlayer& self, const CallContext& ctx, const int32_t& v) {
        // The sender's number comes from the call context, not from the arguments or the object's
        // owner, so a client that sends on someone else's player is still reported under its own
        // number.
        self.SendBroadcast(kEchoed, v, ctx.connection);
    });
    t->Add<TestPlayer>(kEchoed, [](TestPlayer& self, const int32_t& v, const int32_t& from) {
        self.instance->echoes.push_back({v, from});
    });
    t->Add<TestPlayer>(kDirect, [](TestPlayer& self, const std::string& s) { self.instance->direct.push_back(s); });
    t->Add<TestPlayer>(kOwnerOnly, [](TestPlayer& self, const CallContext& ctx, const std::string& s) {
        self.ownerOnly.push_back(s + " from " + std::to_string(ctx.connection));
    });
    // Assigning on the server's copy is enough: the synchronised value runs its hook there and is
    // sent on to the clients with the frame.
    t->Add<TestPlayer>(kSetProgress, [](TestPlayer& self, const float& p) { self.progress = p; });
    t->Add<TestPlayer>(kNote, [](TestPlayer& self, const std::string& s) { self.instance->direct.push_back(s); });
    t->Add<TestPlayer>(kBulk, [](TestPlayer& self, const std::string&) { ++self.instance->bulk; });
    t->Add<TestPanel>(kPress, [](TestPanel& self, const int32_t& v) { self.SendBroadcast(kShow, v); });
    t->Add<TestPanel>(kShow, [](TestPanel& self, const int32_t& v) { self.shown.push_back(v); });
    return t;
}

bool Logged(const std::string& text) { return CurrentLogger().Contains(text); }

// Joins the log records into one text, used as failure output so that a missing line can be
// compared with what was really logged.
std::string AllLogged() {
    std::string all;
    for (const auto& r : CurrentLogger().Records()) all += r.text + "\n";
    return all;
}

// Looks for the part inside single records, so text split over two records does not match. It
// suits messages whose remainder varies, such as a peer's port number.
bool LoggedContaining(const std::string& part) {
    for (const auto& r : CurrentLogger().Records())
        if (r.text.find(part) != std::string::npos) return true;
    return false;
}

class NetLoopback : public ::testing::Test {
protected:
    Frame frame;
    // Built on frame and thus declared after it; the managers in turn are built on io. Members are
    // destroyed in reverse, which keeps each layer alive for as long as something uses it.
    NetIo io{frame};
    std::shared_ptr<NetCallTable> calls = MakeCalls();
    std::vector<std::unique_ptr<Instance>> instances;  // destroyed before io and frame

    // The logger outlives a single test, so without clearing it a line from an earlier test could
    // satisfy a Logged check here.
    void SetUp() override { CurrentLogger().Clear(); }

    // Creates an instance that is configured but not started. The returned reference stays valid
    // while further instances are made, because the vector holds pointers and only those move when
    // it grows.
    Instance& Make() {
        auto inst = std::make_unique<Instance>();
        inst->manager = std::make_unique<TestManager>(io, calls);
        Instance* raw = inst.get();
        // The factory captures the plain pointer, as inst is moved into the vector below. The
        // Instance itself stays at the same heap address, so the pointer remains good for players
        // created much later.
        inst->manager->playerFactory = [raw](int32_t) {
            auto p = std::make_unique<TestPlayer>();
            p->instance = raw;
            return p;
        };
        inst->manager->listenAddress = "127.0.0.1";
        // Port 0 lets the system pick a free port, so test runs side by side do not collide. The
        // number actually chosen has to be read from ServerPort() once the server runs.
        inst->manager->port = 0;
        EXPECT_TRUE(inst->manager->RegisterSceneObject(inst->panel, kPanelId));
        instances.push_back(std::move(inst));
        return *raw;
    }

    Instance& Host() {
        Instance& h = Make();
        EXPECT_TRUE(h.manager->StartHost());
        return h;
    }

    // Starts a client and returns once it has a connection, its own player and a copy of each
    // player that was there before. It does not wait for earlier clients to see the newcomer; a
    // test that needs this must pump for it separately.
    Instance& Join(Instance& host) {
        Instance& c = Make();
        c.manager->networkAddress = "127.0.0.1";
        c.manager->port = host.manager->ServerPort();
        EXPECT_TRUE(c.manager->StartClient());
        // Counted before a frame runs, so the joiner is not included yet. With the box and one
        // phone present this gives 2, and the new client has to reach 3 objects.
        size_t players = host.manager->PlayerObjects().size();
        EXPECT_TRUE(Pump(frame, [&] {
            return c.manager->IsClientConnected() && c.manager->PlayerObjects().size() == players + 1 && c.Local();
        })) << "client did not join";
        return c;
    }

    // A raw connection that completed the handshake; its number is returned.
    int32_t Handshake(RawPeer& rogue, Instance& host) {
        rogue.Connect(host.manager->ServerPort());
        rogue.Send(NetMessage::Hello(PeerProtocol::kMagic, PeerProtocol::kVersion));
        // Stays -1 until a Welcome with a real number arrives. A Welcome that carries -1, as sent
        // for a wrong protocol version, therefore does not end the wait.
        int32_t number = -1;
        EXPECT_TRUE(Pump(frame, [&] {
            for (auto& m : rogue.Messages())
                if (m.kind == NetMessageKind::Welcome) number = m.connectionId;
            return number >= 0;
        }));
        return number;
    }

    // True when a command from `from` is relayed to every instance in `all`.
    bool StillRelays(Instance& from, const std::vector<Instance*>& all, int32_t value) {
        // The value must differ from the last echo of each listed instance. Otherwise the
        // condition below would hold at once, on the old entry, and the check would prove nothing.
        from.Local()->SendCommand(kEcho, value);
        return Pump(frame, [&] {
            return std::all_of(all.begin(), all.end(), [&](Instance* i) {
                return !i->echoes.empty() && i->echoes.back().first == value;
            });
        });
    }
};

}  // namespace

// Connection 0 is the box's own client, and phones are numbered from 1 in the order they join.
TEST_F(NetLoopback, HostAndTwoClientsGetConnectionNumbersEventsAndEveryPlayerObject) {
    Instance& host = Host();
    // Comparing the full list also pins the order: the server accepts its in-process client before
    // that client hears it is connected, and the player is added after both.
    EXPECT_EQ(host.manager->events,
              (std::vector<std::string>{"server connect 0", "client connect", "server add player 0"}));
    EXPECT_EQ(host.manager->ClientConnectionId(), 0);
    ASSERT_NE(host.Local(), nullptr);
    EXPECT_TRUE(host.Local()->localStarted);

    Instance& a = Join(host);
    Instance& b = Join(host);
    EXPECT_EQ(a.manager->ClientConnectionId(), 1);
    EXPECT_EQ(b.manager->ClientConnectionId(), 2);
    EXPECT_EQ(a.manager->events, std::vector<std::string>{"client connect"});
    EXPECT_TRUE(host.Has("server connect 2") && host.Has("server add player 2"));
    EXPECT_EQ(host.manager->ServerConnections(), (std::vector<int32_t>{0, 1, 2}));

    // Join(b) waits for what b sees, not for what a sees, so a may still be missing b's player at
    // this point.
    ASSERT_TRUE(Pump(frame, [&] { return a.manager->PlayerObjects().size() == 3; }));
    for (Instance* i : {&host, &a, &b}) {
        std::set<int32_t> owners;
        for (NetObject* o : i->manager->PlayerObjects()) owners.insert(o->OwnerConnection());
        EXPECT_EQ(owners, (std::set<int32_t>{0, 1, 2}));
        for (NetObject* o : i->manager->PlayerObjects()) {
            auto* p = static_cast<TestPlayer*>(o);
            // Ownership is judged from each instance's side: the player of connection 1 is owned
            // on a, but the copies of it on the host and on b must report that they are not.
            bool mine = o->OwnerConnection() == i->manager->ClientConnectionId();
            EXPECT_EQ(p->IsOwned(), mine);
            EXPECT_EQ(p->localStarted, mine) << "only the owner's copy is its local player";
            EXPECT_EQ(o->NetId(), host.manager->PlayerObject(o->OwnerConnection())->NetId()) << "same id everywhere";
        }
    }

    // A number is never given out again during the run.
    b.manager->StopClient();
    // The server has to notice the departure first. Joining earlier would give number 3 simply
    // because 2 was still in use, and would not show that a freed number stays retired.
    ASSERT_TRUE(Pump(frame, [&] { return host.Has("server disconnect 2"); }));
    Instance& c = Join(host);
    EXPECT_EQ(c.manager->ClientConnectionId(), 3);
}

// The hundreds digit marks the sender: a uses 100 to 119, b uses 200 to 219 and the box 300 to
// 319. That makes 60 commands, and each client must end up with the same 60 entries in the same
// order.
TEST_F(NetLoopback, CommandsComeBackAsBroadcastsToEveryClientInTheServersOrder) {
    Instance& host = Host();
    Instance& a = Join(host);
    Instance& b = Join(host);
    // Commands on any object: a phone on its own, a phone on the box's, the box on its own.
    for (int i = 0; i < 20; ++i) {
        a.Local()->SendCommand(kEcho, 100 + i);
        // Sent by b on the box's player object. The echo must still name connection 2, the sender,
        // and not 0, the owner.
        b.manager->PlayerObject(0)->SendCommand(kEcho, 200 + i);
        host.Local()->SendCommand(kEcho, 300 + i);
        // One frame per round mixes the three senders over many frames, so that the common order
        // is really decided at the server and is not three neat blocks.
        frame.Update(1.0 / 60);
    }
    ASSERT_TRUE(Pump(frame, [&] {
        return host.echoes.size() == 60 && a.echoes.size() == 60 && b.echoes.size() == 60;
    }));
    EXPECT_EQ(a.echoes, host.echoes) << "every client applies the broadcasts in one order";
    EXPECT_EQ(b.echoes, host.echoes);
    // Integer division recovers the sender: 119 / 100 is 1 for a, 205 / 100 is 2 for b, and 300 /
    // 100 is 3, which falls through to the box's connection 0.
    for (auto [value, from] : host.echoes) EXPECT_EQ(from, value / 100 == 1 ? 1 : value / 100 == 2 ? 2 : 0) << value;
    // Each sender's own commands keep their order.
    std::vector<int32_t> fromA;
    for (auto [value, from] : b.echoes)
        if (from == 1) fromA.push_back(value);
    ASSERT_EQ(fromA.size(), 20u);
    EXPECT_TRUE(std::is_sorted(fromA.begin(), fromA.end()));

    // Scene objects carry calls too.
    a.panel.SendCommand(kPress, 42);
    ASSERT_TRUE(Pump(frame, [&] { return host.panel.shown.size() == 1 && b.panel.shown.size() == 1; }));
    EXPECT_EQ(a.panel.shown, std::vector<int32_t>{42});
}

TEST_F(NetLoopback, TargetedCallReachesItsConnectionOnly) {
    Instance& host = Host();
    Instance& a = Join(host);
    Instance& b = Join(host);
    // The call is sent on the box's own player, yet it goes to connection 2. The target is chosen
    // by the first argument, independent of who owns the object.
    host.Local()->SendTargeted(2, kDirect, std::string("for b"));
    host.Local()->SendTargeted(0, kDirect, std::string("for the host"));
    // A later broadcast on the same ordered streams: once it is everywhere, so is the targeted call.
    host.Local()->SendCommand(kEcho, 1);
    ASSERT_TRUE(Pump(frame, [&] { return !a.echoes.empty() && !b.echoes.empty() && !host.echoes.empty(); }));
    EXPECT_EQ(b.direct, std::vector<std::string>{"for b"});
    EXPECT_EQ(host.direct, std::vector<std::string>{"for the host"});
    EXPECT_TRUE(a.direct.empty());

    // An unknown target is reported in the log at the moment of sending, so no frame has to run
    // before the check.
    host.Local()->SendTargeted(9, kDirect, std::string("nobody"));
    EXPECT_TRUE(Logged("TargetRPC Function DirectTarget for connection 9, which is not connected"));
}

// The refusal happens when the call is encoded, before it is handed to a recipient. That is why
// the box's own client, which needs no socket, does not get the call either.
TEST_F(NetLoopback, CallTooBigForAFrameIsRefusedForEveryone) {
    static constexpr NetCall<std::vector<std::string>> kPage{
        "System.Void TestPlayer::PageClientRpc(System.String[])", CallKind::Broadcast};
    static size_t pages = 0;
    // A static keeps its value when the test is repeated in one process, so it is reset here. It
    // counts pages on both instances together, because they share the handler.
    pages = 0;
    calls->Add<TestPlayer>(kPage, [](TestPlayer&, const std::vector<std::string>&) { ++pages; });
    Instance& host = Host();
    Instance& a = Join(host);
    std::vector<std::string> page(5, std::string(WireLimits::kMaxStringBytes, 'x'));  // 1.25 MiB in all
    host.Local()->SendBroadcast(kPage, page);
    // For five strings of 262144 bytes this is 4 + 5 * (4 + 262144) = 1310744, above the frame
    // limit of 1048576.
    size_t encoded = 4 + page.size() * (4 + page[0].size());  // count, then length and bytes of each
    EXPECT_TRUE(LoggedContaining("Call PageClientRpc not sent: its arguments take " + std::to_string(encoded) + " bytes"));
    // Two strings have to go: with four the arguments would still take 4 + 4 * 262148 = 1048596
    // bytes, 20 over the limit, before the rest of the message is counted.
    page.pop_back();
    page.pop_back();
    host.Local()->SendBroadcast(kPage, page);  // 768 KiB fits
    ASSERT_TRUE(Pump(frame, [&] { return pages == 2; }));
    // The echo travels behind the pages on the same ordered streams, so once it has arrived a
    // further page would have been counted too.
    EXPECT_TRUE(StillRelays(a, {&host, &a}, 3)) << "and nothing else arrived in between";
    EXPECT_EQ(pages, 2u) << "the box's own client and the phone got the one that fits, nobody the other";
}

TEST_F(NetLoopback, SendingInTheWrongRoleIsRefusedAtTheSender) {
    Instance& host = Host();
    Instance& a = Join(host);
    // Had it been sent, this would appear as {1, 1}. The echo of 5 that follows is the marker
    // showing that nothing came before it.
    a.Local()->SendBroadcast(kEchoed, 1, 1);
    EXPECT_TRUE(Logged("RPC Function EchoClientRpc called without an active server."));
    a.Local()->SendCommand(kEcho, 5);  // still fine
    ASSERT_TRUE(Pump(frame, [&] { return !a.echoes.empty(); }));
    EXPECT_EQ(a.echoes, (std::vector<std::pair<int32_t, int32_t>>{{5, 1}})) << "the refused broadcast went nowhere";

    a.manager->StopClient();
    TestPanel loose;  // not registered anywhere
    loose.SendCommand(kPress, 1);
    EXPECT_TRUE(Logged("command PressServerRpc called on an object that is not networked: not sent"));
    // The panel is still registered with the stopped manager, so this takes a different path from
    // the loose panel above and logs a different reason.
    a.panel.SendCommand(kPress, 1);
    EXPECT_TRUE(Logged("Command Function PressServerRpc called without an active client."));
}

// The rule is enforced twice: by the sending side, as a courtesy to honest callers, and by the
// server, where it counts. The raw peer is needed to reach the second check, since the library's
// client stops at the first.
TEST_F(NetLoopback, OwnerOnlyCommandIsAcceptedFromTheOwnerOnly) {
    Instance& host = Host();
    Instance& a = Join(host);
    Instance& b = Join(host);
    a.Local()->SendCommand(kOwnerOnly, std::string("mine"));
    host.Local()->SendCommand(kOwnerOnly, std::string("box"));
    ASSERT_TRUE(Pump(frame, [&] { return !host.Player(1)->ownerOnly.empty() && !host.Player(0)->ownerOnly.empty(); }));
    // ownerOnly is filled on the server's copies, hence the lookup through host. The suffix shows
    // the connection the server attributed the command to.
    EXPECT_EQ(host.Player(1)->ownerOnly, std::vector<std::string>{"mine from 1"});
    EXPECT_EQ(host.Player(0)->ownerOnly, std::vector<std::string>{"box from 0"});

    // The library's own sender will not send it on someone else's object...
    b.manager->PlayerObject(1)->SendCommand(kOwnerOnly, std::string("not mine"));
    EXPECT_TRUE(LoggedContaining("Command Function OwnerOnlyServerRpc called on object"));

    // ...and the server refuses it from a client that sends it anyway.
    RawPeer rogue;
    int32_t number = Handshake(rogue, host);
    uint32_t aObject = host.Player(1)->NetId();
    WireWriter args;
    args.Write(std::string("forged"));
    // The message is put together by hand from object id, call hash and encoded arguments, which
    // passes by the sender's ownership check. The arguments are valid, so ownership is the one
    // thing wrong with it.
    rogue.Send(NetMessage::Call(aObject, kOwnerOnly.hash, args.Take()));
    std::string refusal = "Command OwnerOnlyServerRpc from connection " + std::to_string(number) + " refused: object " +
                          std::to_string(aObject) + " is not its own";
    ASSERT_TRUE(Pump(frame, [&] { return Logged(refusal); }));
    EXPECT_EQ(host.Player(1)->ownerOnly, std::vector<std::string>{"mine from 1"});
    EXPECT_FALSE(rogue.Closed()) << "a refused call does not cost the connection";
}

// Separates two things that are easily confused: the hook on the server runs at each change, while
// clients get at most one update per frame, holding the latest value.
TEST_F(NetLoopback, SynchronisedValueIsSentAtMostOncePerFrameWithItsHook) {
    Instance& host = Host();
    Instance& a = Join(host);
    TestPlayer* boxPlayer = host.Local();
    TestPlayer* boxOnA = a.Player(0);
    ASSERT_NE(boxOnA, nullptr);

    boxPlayer->progress = 0.1f;
    boxPlayer->progress = 0.2f;
    boxPlayer->progress = 0.3f;
    EXPECT_EQ(boxPlayer->hooks.size(), 3u) << "the hook runs where the value changes";
    // Exact comparison of floats is fine here because the value is carried as its bits, not
    // recomputed on the way.
    ASSERT_TRUE(Pump(frame, [&] { return boxOnA->progress.Get() == 0.3f; }));
    EXPECT_EQ(boxOnA->hooks, (std::vector<std::pair<float, float>>{{0.0f, 0.3f}}))
        << "one update per frame: the values in between never travel";

    // One change per frame: each arrives.
    boxPlayer->progress = 0.4f;
    // Ending the frame between the two assignments sends 0.4 by itself. Without it 0.4 and 0.5
    // would collapse into one update, as the three values above did.
    frame.Update(1.0 / 60);
    boxPlayer->progress = 0.5f;
    frame.Update(1.0 / 60);
    boxPlayer->progress = 0.5f;  // no change, nothing to send
    ASSERT_TRUE(Pump(frame, [&] { return boxOnA->progress.Get() == 0.5f; }));
    // A later command proves the stream is past anything that might still have been coming.
    a.Local()->SendCommand(kEcho, 7);
    ASSERT_TRUE(Pump(frame, [&] { return !a.echoes.empty(); }));
    EXPECT_EQ(boxOnA->hooks, (std::vector<std::pair<float, float>>{{0.0f, 0.3f}, {0.3f, 0.4f}, {0.4f, 0.5f}}));

    // A client moves it through a command; the server's change reaches everyone.
    a.manager->PlayerObject(0)->SendCommand(kSetProgress, 0.75f);
    ASSERT_TRUE(Pump(frame, [&] { return boxOnA->progress.Get() == 0.75f; }));
    EXPECT_EQ(boxPlayer->progress.Get(), 0.75f);

    // A late joiner gets the current value with the object, and its hook.
    Instance& b = Join(host);
    EXPECT_EQ(b.Player(0)->progress.Get(), 0.75f);
    // The joiner's copy starts at the default 0.0 and takes 0.75 with the spawn, so its hook sees
    // one step. The earlier values are not replayed.
    EXPECT_EQ(b.Player(0)->hooks, (std::vector<std::pair<float, float>>{{0.0f, 0.75f}}));
}

TEST_F(NetLoopback, DisconnectEventsAndObjectsGoingAway) {
    Instance& host = Host();
    Instance& a = Join(host);
    Instance& b = Join(host);
    ASSERT_TRUE(Pump(frame, [&] { return a.manager->PlayerObjects().size() == 3; }));

    // Stopping a client takes effect at once on its own side: the event and the empty player list
    // are checked without running a frame. The server and the other phone learn of it later, hence
    // the Pump below.
    b.manager->StopClient();
    EXPECT_TRUE(b.Has("client disconnect"));
    EXPECT_TRUE(b.manager->PlayerObjects().empty());
    ASSERT_TRUE(Pump(frame, [&] { return host.Has("server disconnect 2") && a.manager->PlayerObjects().size() == 2; }));
    EXPECT_EQ(host.manager->PlayerObject(2), nullptr);
    EXPECT_EQ(a.manager->PlayerObject(2), nullptr);
    EXPECT_FALSE(host.Has("server error 2: ")) << "a clean leave is no error";

    // The box goes away: the phone is told, and keeps only its scene objects.
    host.manager->StopHost();
    // StopHost is immediate as well: these checks run before another frame does, and cover the
    // disconnect events of the remote phone, of the box's own connection 0, and of its client.
    EXPECT_FALSE(host.manager->IsServerActive());
    EXPECT_TRUE(host.Has("server disconnect 1"));
    EXPECT_TRUE(host.Has("server disconnect 0"));
    EXPECT_TRUE(host.Has("client disconnect"));
    ASSERT_TRUE(Pump(frame, [&] { return a.Has("client disconnect"); }));
    EXPECT_FALSE(a.manager->IsClientActive());
    EXPECT_TRUE(a.manager->PlayerObjects().empty());
    // Scene objects belong to the instance and not to the connection, so losing the server removes
    // the players but leaves the panel registered.
    EXPECT_EQ(a.manager->FindObject(kPanelId), &a.panel);
    EXPECT_EQ(a.manager->events, (std::vector<std::string>{"client connect", "client disconnect"}))
        << "a server that goes away is no join error";
}

// Destroys the manager with no StopHost before it, and with commands still queued, to show that
// destruction alone closes the connections and lets go of the scene objects.
TEST_F(NetLoopback, DestroyingTheHostManagerLeavesItsClientsDisconnected) {
    Instance& host = Host();
    Instance& a = Join(host);
    a.Local()->SendCommand(kEcho, 1);  // still on its way when the box goes
    host.Local()->SendCommand(kEcho, 2);
    host.manager.reset();
    // The panel outlives its manager here, so its link to the manager must have been cleared
    // during destruction.
    EXPECT_EQ(host.panel.Manager(), nullptr);
    ASSERT_TRUE(Pump(frame, [&] { return a.Has("client disconnect"); }));
    EXPECT_TRUE(a.manager->PlayerObjects().empty());
    for (int i = 0; i < 5; ++i) frame.Update(1.0 / 60);  // queued handlers of the gone manager run harmlessly
}

TEST_F(NetLoopback, CallsThatAnswerThemselvesInProcessDoNotHoldTheFrame) {
    // A command whose broadcast sends the command again: on the host this never touches a
    // socket, so only the per-frame bound ends each frame's share of it.
    static constexpr NetCall<int32_t> kPing{"System.Void TestPlayer::PingServerRpc(System.Int32)", CallKind::Command};
    static constexpr NetCall<int32_t> kPong{"System.Void TestPlayer::PongClientRpc(System.Int32)", CallKind::Broadcast};
    static int pongs = 0;
    pongs = 0;
    // Each round raises n by one and queues the next command from inside the broadcast handler, so
    // the exchange has no end of its own.
    calls->Add<TestPlayer>(kPing, [](TestPlayer& self, const int32_t& n) { self.SendBroadcast(kPong, n + 1); });
    calls->Add<TestPlayer>(kPong, [](TestPlayer& self, const int32_t& n) {
        ++pongs;
        self.SendCommand(kPing, n);
    });
    Instance& host = Host();
    host.Local()->SendCommand(kPing, 0);
    frame.Update(1.0 / 60);
    // How many rounds fit into a frame is left open. The test asks for some progress, for a number
    // well below 100000, and for more of it in the following frame.
    int first = pongs;
    EXPECT_GT(first, 0);
    EXPECT_LT(first, 100000);
    frame.Update(1.0 / 60);
    EXPECT_GT(pongs, first) << "the rest goes on in the next frame";
    host.manager->StopHost();
    // Taken after the stop, so that anything run by StopHost itself is included. The next frame
    // must then add nothing.
    int stopped = pongs;
    frame.Update(1.0 / 60);
    EXPECT_EQ(pongs, stopped) << "stopping the host drops what was still queued";
}

// Covers two ways a join can fail. In both StartClient itself returns true, and the failure
// arrives later as a client error event with the client inactive again.
TEST_F(NetLoopback, JoiningWhereNothingListensIsAClientError) {
    Instance& probe = Host();  // learn a free port, then close it
    uint16_t port = probe.manager->ServerPort();
    probe.manager->StopHost();

    Instance& a = Make();
    a.manager->port = port;
    ASSERT_TRUE(a.manager->StartClient());
    ASSERT_TRUE(Pump(frame, [&] { return !a.manager->IsClientActive(); }));
    ASSERT_EQ(a.manager->events.size(), 1u);
    // rfind with start position 0 is a prefix test: the text after it comes from the system and
    // differs between platforms.
    EXPECT_EQ(a.manager->events[0].rfind("client error: ", 0), 0u) << a.manager->events[0];
    EXPECT_FALSE(a.Has("client connect"));

    Instance& c = Make();
    c.manager->networkAddress = "127.0.01.5";
    ASSERT_TRUE(c.manager->StartClient());
    ASSERT_TRUE(Pump(frame, [&] { return !c.manager->IsClientActive(); }));
    EXPECT_EQ(c.manager->events, std::vector<std::string>{"client error: bad address \"127.0.01.5\""});
}

// The start is refused as a whole: neither the server nor the host's own client is left active.
// The event carries -1 because the error belongs to no connection.
TEST_F(NetLoopback, TransportPortMustNotBeTheDiscoveryPort) {
    Instance& box = Make();
    box.manager->port = NetworkManager::kDiscoveryPort;
    EXPECT_FALSE(box.manager->StartHost());
    EXPECT_FALSE(box.manager->IsServerActive());
    EXPECT_FALSE(box.manager->IsClientActive());
    EXPECT_TRUE(Logged("Transport port 7778 is the discovery port: server not started"));
    EXPECT_EQ(box.manager->events, std::vector<std::string>{"server error -1: transport port equals the discovery port"});
}

// The limit is 10 seconds of frame time, reached with ten frames of 1.0 and no real waiting. The
// silent peer is connection 2, after the box as 0 and the phone as 1, and it uses up that number
// although it never joins.
TEST_F(NetLoopback, SilentConnectionIsDroppedAfterTheHandshakeTimeInFrameTime) {
    Instance& host = Host();
    Instance& a = Join(host);
    RawPeer silent;
    silent.Connect(host.manager->ServerPort());
    ASSERT_TRUE(Pump(frame, [&] { return LoggedContaining("Connection 2 from 127.0.0.1:"); }));
    for (int second = 1; second < 10; ++second) frame.Update(1.0);
    EXPECT_FALSE(silent.Closed()) << "9 s of frames: still waiting";
    frame.Update(1.0);
    ASSERT_TRUE(Pump(frame, [&] { return silent.Closed(); }));
    EXPECT_TRUE(LoggedContaining("connection 2 (127.0.0.1:"));
    EXPECT_TRUE(LoggedContaining("closed: no handshake in time"));
    EXPECT_FALSE(host.Has("server disconnect 2")) << "it never joined, so it never leaves";
    EXPECT_TRUE(StillRelays(a, {&host, &a}, 11));
}

// One peer completes the handshake and then leaves its data unread while the box keeps
// broadcasting. The box has to drop that peer without losing a message to the phone that does
// read.
TEST_F(NetLoopback, PeerThatStopsReadingIsCutOffAtTheQueueLimit) {
    Instance& host = Host();
    Instance& a = Join(host);
    // The phone joined before this line and keeps the previous limit, so the small queue applies
    // to the stuck peer.
    host.manager->maxSendQueueBytes = 1024 * 1024;  // for connections accepted from now on
    RawPeer stuck;
    int32_t number = Handshake(stuck, host);
    ASSERT_GT(number, 0);
    // 204800 bytes each, below the 262144 a string may have. Once the kernel takes no more, the
    // sixth waiting chunk goes over the limit: 5 * 204800 = 1024000, 6 * 204800 = 1228800, against
    // 1048576.
    std::string chunk(200 * 1024, 'x');
    int sent = 0;
    std::string lost = "server disconnect " + std::to_string(number);
    // The kernel's buffers take some megabytes first; the queue limit decides after that.
    while (!host.Has(lost) && sent < 2000) {
        host.Local()->SendBroadcast(kBulk, chunk);
        ++sent;
        frame.Update(1.0 / 60);
    }
    ASSERT_TRUE(host.Has(lost)) << "after " << sent << " broadcasts";
    EXPECT_TRUE(LoggedContaining("closed: send queue over 1048576 bytes"));
    EXPECT_TRUE(host.Has("server error " + std::to_string(number) + ": send queue over 1048576 bytes (the peer stopped reading)"));
    ASSERT_TRUE(Pump(frame, [&] { return a.bulk == static_cast<size_t>(sent); })) << "the reading client got everything";
    EXPECT_TRUE(a.manager->IsClientConnected());
    EXPECT_TRUE(StillRelays(a, {&host, &a}, 12));
}

// ---- a rogue client: each row breaks the protocol one way; only its own connection may suffer

namespace {

// Describes one protocol breach and its expected outcome. The bytes come from a function because
// the box's player id is known only once the host runs.
struct RogueRow {
    const char* name;
    bool handshake;                        // complete the handshake first
    std::function<Bytes(uint32_t)> bytes;  // given the box's player object id
    bool closes;                           // the box closes this connection
    std::string logged;                    // a log line containing this
};

// GoogleTest finds this overload through the namespace of RogueRow and prints the row by its name
// instead of dumping the object's bytes.
void PrintTo(const RogueRow& row, std::ostream* os) { *os << row.name; }

Bytes FrameOf(const NetMessage& m) { return PeerProtocol::Frame(m); }

// In rows that name connection 3, the number follows from the test's order of joining: box 0, two
// phones 1 and 2, rogue 3. Two values explain themselves by arithmetic. The first four bytes of
// the garbage row, read as a little-endian length, give 0x20544547 or 542393671, far over the
// limit; and 0x7777777 is the 125269879 in the expected log line. Cut-short arguments are reported
// at byte 0, where the unreadable integer begins.
std::vector<RogueRow> RogueRows() {
    return {
        {"garbage", false, [](uint32_t) { return Bytes{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1'}; },
         true, "closed: frame too long (over 1048576 bytes)"},
        {"oversized frame", true, [](uint32_t) { return Le32(FrameCodec::kMaxFrameSize + 1); }, true,
         "closed: frame too long"},
        {"wrong version", false,
         [](uint32_t) { return FrameOf(NetMessage::Hello(PeerProtocol::kMagic, PeerProtocol::kVersion + 41)); }, true,
         "closed: protocol version " + std::to_string(PeerProtocol::kVersion + 41) + ", this build speaks " +
             std::to_string(PeerProtocol::kVersion)},
        {"unknown call id", true, [](uint32_t obj) { return FrameOf(NetMessage::Call(obj, 0xdeadbeef, {})); }, false,
         "Unknown call id 0xdeadbeef from connection 3: dropped"},
        {"broadcast sent to the server", true,
         [](uint32_t obj) { return FrameOf(NetMessage::Call(obj, kEchoed.hash, Bytes(8, 0))); }, false,
         "RPC EchoClientRpc called on server."},
        {"targeted call sent to the server", true,
         [](uint32_t obj) { return FrameOf(NetMessage::Call(obj, kDirect.hash, Le32(0))); }, false,
         "TargetRPC DirectTarget called on server."},
        {"call on an unknown object", true, [](uint32_t) { return FrameOf(NetMessage::Call(0x7777777, kEcho.hash, Le32(1))); },
         false, "Command EchoServerRpc from connection 3 for unknown object 125269879: dropped"},
        {"call on an object of another kind", true,
         [](uint32_t) { return FrameOf(NetMessage::Call(kPanelId, kEcho.hash, Le32(1))); }, false,
         "Command EchoServerRpc from connection 3 dropped: the object is of another kind"},
        {"arguments cut short", true, [](uint32_t obj) { return FrameOf(NetMessage::Call(obj, kEcho.hash, {1, 0})); },
         false, "Command EchoServerRpc from connection 3 dropped: bad arguments: truncated at byte 0"},
        {"invalid UTF-8 argument", true,
         [](uint32_t obj) {
             // A string of two bytes follows the 4-byte length. 0xc3 opens a two-byte UTF-8
             // sequence, but 0x28 is no continuation byte, so the error is placed at offset 4,
             // where the sequence starts.
             Bytes args = Le32(2);
             args.push_back(0xc3);
             args.push_back(0x28);
             return FrameOf(NetMessage::Call(obj, kNote.hash, args));
         },
         false, "bad arguments: invalid UTF-8 at byte 4"},
        {"spawn from a client", true, [](uint32_t) { return FrameOf(NetMessage::Spawn(0x20000, 3, {})); }, false,
         "connection 3 sent a spawn message, which only a server sends: dropped"},
        {"truncated frame, then the end", true,
         [](uint32_t) {
             // Announces a frame of 10 bytes and delivers one. It becomes an error when the
             // sending side is shut down, as the box could otherwise go on waiting for the rest.
             Bytes b = Le32(10);
             b.push_back(3);
             return b;
         },
         true, "closed: truncated frame"},
        {"second handshake", true,
         [](uint32_t) { return FrameOf(NetMessage::Hello(PeerProtocol::kMagic, PeerProtocol::kVersion)); }, true,
         "closed: a second handshake"},
    };
}

}  // namespace

class NetRogueClient : public NetLoopback, public ::testing::WithParamInterface<RogueRow> {};

// Runs once per row, and separates breaches that cost the rogue its connection from those where
// only the message is dropped. In either case both phones must still be served afterwards.
TEST_P(NetRogueClient, OnlyItsOwnConnectionSuffers) {
    const RogueRow& row = GetParam();
    Instance& host = Host();
    Instance& a = Join(host);
    Instance& b = Join(host);
    RawPeer rogue;
    if (row.handshake) {
        ASSERT_EQ(Handshake(rogue, host), 3);
    } else {
        rogue.Connect(host.manager->ServerPort());
    }
    rogue.Send(row.bytes(host.Local()->NetId()));
    // Selected by the row's name, so a row whose name contains "truncated" also gets its sending
    // side closed. The row about short arguments avoids the word and keeps its connection open.
    if (std::string(row.name).find("truncated") != std::string::npos) rogue.ShutdownSend();

    ASSERT_TRUE(Pump(frame, [&] { return LoggedContaining(row.logged); })) 
        << "expected a log line with: " << row.logged << "\nlogged:\n"
        << AllLogged();
    if (row.closes) {
        ASSERT_TRUE(Pump(frame, [&] { return rogue.Closed(); }));
        // A connection that never completed the handshake was not announced as connected, so its
        // end must not be announced either.
        EXPECT_EQ(host.Has("server disconnect 3"), row.handshake) << "only a joined connection leaves";
    } else {
        // Still connected: a proper call from it is carried out.
        WireWriter args;
        args.Write(int32_t{77});
        rogue.Send(NetMessage::Call(host.Local()->NetId(), kEcho.hash, args.Take()));
        ASSERT_TRUE(Pump(frame, [&] { return !a.echoes.empty(); }));
        // The pair shows that the call was carried out and credited to connection 3, so the
        // earlier breach left the stream in step.
        EXPECT_EQ(a.echoes.back(), (std::pair<int32_t, int32_t>{77, 3}));
        EXPECT_FALSE(rogue.Closed());
    }
    if (std::string(row.name) == "wrong version") {
        auto got = rogue.Messages();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], NetMessage::Welcome(PeerProtocol::kMagic, PeerProtocol::kVersion, -1))
            << "the client is told which version this build speaks";
    }
    // Two different values, because the second check would pass at once on the first one's echo if
    // both were equal.
    EXPECT_TRUE(StillRelays(a, {&host, &a, &b}, 1001));
    EXPECT_TRUE(StillRelays(b, {&host, &a, &b}, 1002));
    EXPECT_EQ(host.manager->ServerConnections(), (row.closes ? std::vector<int32_t>{0, 1, 2} : std::vector<int32_t>{0, 1, 2, 3}));
}

INSTANTIATE_TEST_SUITE_P(Rows, NetRogueClient, ::testing::ValuesIn(RogueRows()),
                         [](const ::testing::TestParamInfo<RogueRow>& info) {
                             std::string name;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "wrong version" becomes "wrongversion". Row names have to
                             // stay distinct after this, since test names must be unique.
                             for (char c : std::string(info.param.name))
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             return name;
                         });

// ---- a rogue server, as a phone sees one

class NetRogueServer : public NetLoopback {
protected:
    // Declared before the acceptor, which is built on it and must be destroyed first.
    asio::io_context context;
    asio::ip::tcp::acceptor acceptor{context};
    RawPeer server;

    void SetUp() override {
        NetLoopback::SetUp();
        acceptor.open(asio::ip::tcp::v4());
        acceptor.bind(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
        acceptor.listen();
        // Accepting must not block: the phone connects only while frames run, and these run in the
        // same thread as the accept call.
        acceptor.non_blocking(true);
    }

    // Starts the phone's join and takes its connection; waits for its hello.
    Instance& Phone() {
        Instance& phone = Make();
        phone.manager->port = acceptor.local_endpoint().port();
        EXPECT_TRUE(phone.manager->StartClient());
        // Created on the raw peer's own context, because the peer takes the socket over and a
        // socket stays tied to the context it was made with.
        asio::ip::tcp::socket socket(server.Context());
        EXPECT_TRUE(Pump(frame, [&] {
            asio::error_code ec;
            // With nobody waiting this returns an error at once, the condition is false and
            // another frame runs. The first call without an error has filled the socket.
            acceptor.accept(socket, ec);
            return !ec;
        }));
        server.Adopt(std::move(socket));
        // The phone speaks first. Waiting for its hello here means a test can send its welcome
        // straight away and know the phone has reached the handshake.
        EXPECT_TRUE(Pump(frame, [&] {
            auto m = server.Messages();
            return !m.empty() && m[0] == NetMessage::Hello(PeerProtocol::kMagic, PeerProtocol::kVersion);
        }));
        return phone;
    }
};

TEST_F(NetRogueServer, CallsInTheWrongRoleOrUnknownAreDroppedAtTheClient) {
    Instance& phone = Phone();
    server.Send(NetMessage::Welcome(PeerProtocol::kMagic, PeerProtocol::kVersion, 5));
    // The owner given here equals the number from the welcome, and that is what makes the object
    // the phone's local player. It comes without values, so progress keeps its default.
    server.Send(NetMessage::Spawn(0x10000, 5, {}));
    ASSERT_TRUE(Pump(frame, [&] { return phone.Local() != nullptr; }));
    EXPECT_EQ(phone.manager->ClientConnectionId(), 5);
    EXPECT_TRUE(phone.Local()->localStarted);

    WireWriter one;
    one.Write(int32_t{1});
    Bytes oneArg = one.Take();
    server.Send(NetMessage::Call(0x10000, kEcho.hash, oneArg));
    server.Send(NetMessage::Call(0x10000, 0x0badf00d, oneArg));
    server.Send(NetMessage::Call(kPanelId, kShow.hash, {1, 2}));
    server.Send(NetMessage::SyncValue(0x10000, 1, {0, 0, 0xc0, 0x7f}));  // NaN
    // The only valid call of the five. The stream is ordered, so when its value shows up on the
    // panel the four messages before it have been handled, and the checks below need no further
    // waiting.
    server.Send(NetMessage::Call(kPanelId, kShow.hash, oneArg));
    ASSERT_TRUE(Pump(frame, [&] { return !phone.panel.shown.empty(); }));
    EXPECT_EQ(phone.panel.shown, std::vector<int32_t>{1});
    EXPECT_TRUE(Logged("Command EchoServerRpc called on client."));
    EXPECT_TRUE(Logged("Unknown call id 0x0badf00d from the server: dropped"));
    EXPECT_TRUE(Logged("broadcast ShowClientRpc dropped: bad arguments: truncated at byte 0"));
    EXPECT_TRUE(LoggedContaining("Value 1 of object 65536 dropped: not a finite number"));
    // The NaN was refused before it reached the value, so no hook ran; with the old and new value
    // both recorded, even a change back would have been seen.
    EXPECT_TRUE(phone.Local()->hooks.empty());
    EXPECT_TRUE(phone.echoes.empty());
    EXPECT_TRUE(phone.manager->IsClientConnected());

    // Garbage from the server ends the link, as a disconnect.
    server.Send(Bytes{0xff, 0xff, 0xff, 0xff});
    ASSERT_TRUE(Pump(frame, [&] { return phone.Has("client disconnect"); }));
    EXPECT_TRUE(LoggedContaining("Connection to the server lost: frame too long"));
    EXPECT_TRUE(phone.manager->PlayerObjects().empty());
}

// The refusal comes before the client counts as connected, so there is one error event and neither
// a connect nor a disconnect.
TEST_F(NetRogueServer, ServerOfAnotherVersionIsAJoinError) {
    Instance& phone = Phone();
    server.Send(NetMessage::Welcome(PeerProtocol::kMagic, PeerProtocol::kVersion + 1, -1));
    ASSERT_TRUE(Pump(frame, [&] { return !phone.manager->IsClientActive(); }));
    EXPECT_EQ(phone.manager->events, std::vector<std::string>{"client error: the server speaks protocol version " +
                                                              std::to_string(PeerProtocol::kVersion + 1) +
                                                              ", this build " + std::to_string(PeerProtocol::kVersion)});
}

// The client's counterpart of the silent connection test: the same 10 seconds of frame time, here
// ending in an error event on the tenth frame.
TEST_F(NetRogueServer, ServerThatNeverAnswersIsAJoinErrorAfterTheHandshakeTime) {
    Instance& phone = Phone();
    for (int second = 1; second < 10; ++second) frame.Update(1.0);
    EXPECT_TRUE(phone.manager->IsClientActive()) << "9 s of frames: still waiting";
    frame.Update(1.0);
    EXPECT_FALSE(phone.manager->IsClientActive());
    EXPECT_EQ(phone.manager->events, std::vector<std::string>{"client error: no handshake from the server"});
    ASSERT_TRUE(Pump(frame, [&] { return server.Closed(); }));
}


namespace {

// Counts records that contain the part, for tests that limit how often a message may be logged and
// not just whether it appears.
size_t LoggedCount(const std::string& part) {
    size_t n = 0;
    for (const auto& r : CurrentLogger().Records())
        if (r.text.find(part) != std::string::npos) ++n;
    return n;
}

}  // namespace

TEST_F(NetLoopback, FrameTrickledAfterTheHandshakeIsDroppedAtTheFrameTimeLimit) {
    Instance& host = Host();
    Instance& a = Join(host);
    RawPeer trickle;
    int32_t number = Handshake(trickle, host);
    ASSERT_GT(number, 0);
    WireWriter note;
    note.Write(std::string(100, 'n'));
    // The string alone takes 104 bytes, so the 15 bytes sent below (indices 0 to 14) can never
    // complete the frame.
    Bytes frameBytes = PeerProtocol::Frame(NetMessage::Call(host.Local()->NetId(), kNote.hash, note.Take()));
    // One byte a second, in frame time: the frame never completes within 15 s.
    trickle.Send(Bytes{frameBytes[0]});
    for (int i = 0; i < 20; ++i) {
        // Frames of zero length let the first byte arrive over the socket, with a little real time
        // for it, while frame time stands still. The limit then starts counting from 0.
        frame.Update(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (size_t second = 1; second <= 14; ++second) {
        // Frame time advances before each byte is sent, so after this loop 14 seconds have passed.
        // Arriving bytes must not restart the count; if they did, the next second would not close
        // the connection.
        frame.Update(1.0);
        trickle.Send(Bytes{frameBytes[second]});
    }
    frame.Update(0);
    EXPECT_FALSE(trickle.Closed()) << "14 s into a frame: still waiting";
    frame.Update(1.0);
    ASSERT_TRUE(Pump(frame, [&] { return trickle.Closed(); })) << AllLogged();
    EXPECT_TRUE(LoggedContaining("closed: a frame was not complete within 15 s"));
    EXPECT_TRUE(host.Has("server disconnect " + std::to_string(number)));
    EXPECT_TRUE(StillRelays(a, {&host, &a}, 21));
}

// Two minutes of frame time are far beyond both the 10 s for the handshake and the 15 s for a
// frame, so neither limit may be running while nothing is being received.
TEST_F(NetLoopback, QuietConnectionBetweenFramesStaysOpen) {
    Instance& host = Host();
    Instance& a = Join(host);
    for (int second = 0; second < 120; ++second) frame.Update(1.0);
    EXPECT_TRUE(a.manager->IsClientConnected()) << "an idle phone is not a trickled frame";
    EXPECT_TRUE(StillRelays(a, {&host, &a}, 22));
}

TEST_F(NetLoopback, FloodOfUnknownCallsClosesTheConnectionAndTheLogStaysShort) {
    Instance& host = Host();
    Instance& a = Join(host);
    std::vector<std::unique_ptr<RawPeer>> rogues;
    for (int k = 0; k < 20; ++k) {
        auto rogue = std::make_unique<RawPeer>();
        ASSERT_GT(Handshake(*rogue, host), 0);
        Bytes flood;
        for (int i = 0; i < 200; ++i) {
            // Each call has a different unknown id, so the log cannot be kept short merely by
            // skipping repeats of the same line.
            Bytes f = PeerProtocol::Frame(NetMessage::Call(host.Local()->NetId(), 0xdead0000u + uint32_t(i), {}));
            flood.insert(flood.end(), f.begin(), f.end());
        }
        rogue->Send(flood);
        rogues.push_back(std::move(rogue));
    }
    ASSERT_TRUE(Pump(frame, [&] {
        return std::all_of(rogues.begin(), rogues.end(), [](auto& r) { return r->Closed(); });
    })) << "each flooding connection is closed after a few protocol errors";
    EXPECT_TRUE(LoggedContaining("closed: 8 protocol errors"));
    // 20 connections x 200 unknown calls: a handful of lines, not 4,000.
    EXPECT_LE(LoggedCount("Unknown call id"), 20u) << AllLogged();
    EXPECT_TRUE(StillRelays(a, {&host, &a}, 23));
}

// The 64 raw peers fill the places given to remote connections. The box's own client is not
// counted among them, although it does appear in ServerConnections().
TEST_F(NetLoopback, ConnectionsPastTheCapAreRefusedWithAClearClose) {
    Instance& host = Host();
    host.manager->SetConnectionBudget(nullptr);  // the manager's own: 64 places
    std::vector<std::unique_ptr<RawPeer>> crowd;
    for (int k = 0; k < 64; ++k) {
        crowd.push_back(std::make_unique<RawPeer>());
        ASSERT_GT(Handshake(*crowd.back(), host), 0) << k;
    }
    Instance& late = Make();
    late.manager->networkAddress = "127.0.0.1";
    late.manager->port = host.manager->ServerPort();
    ASSERT_TRUE(late.manager->StartClient());
    ASSERT_TRUE(Pump(frame, [&] { return !late.manager->IsClientActive(); }));
    EXPECT_EQ(late.manager->events,
              std::vector<std::string>{"client error: the server is full: it serves as many connections as it takes"});
    EXPECT_TRUE(LoggedContaining("refused: the box serves its maximum of 64 connections"));
    // One place freed: the next phone joins.
    crowd.back().reset();
    // With all 64 peers the list holds 65 entries including connection 0, so 64 means the server
    // has noticed the departure. Joining before that could still be refused.
    ASSERT_TRUE(Pump(frame, [&] { return host.manager->ServerConnections().size() == 64; }));
    Instance& next = Join(host);
    EXPECT_TRUE(next.manager->IsClientConnected());
}

TEST(NetIoPoll, OneFrameRunsABoundedShareOfTheReadyHandlers) {
    // Handlers that keep making more ready work (as an accept that fails at once and is
    // re-armed does) must not hold the frame loop.
    Frame frame;
    NetIo io{frame};
    // Makes the chain finite, so that without a per-frame bound the test fails on the count below
    // instead of hanging.
    constexpr size_t kChain = 2'000'000;
    size_t ran = 0;
    std::function<void()> again = [&] {
        // Each handler posts its successor while it runs, so there is ready work whenever the loop
        // looks for more; the queue does not run dry until the chain ends.
        if (++ran < kChain) asio::post(io.Context(), again);
    };
    asio::post(io.Context(), again);
    frame.Update(1.0 / 60);
    EXPECT_GT(ran, 0u);
    EXPECT_LT(ran, kChain) << "one frame ran the whole chain";
    size_t first = ran;
    frame.Update(1.0 / 60);
    EXPECT_GT(ran, first) << "the rest goes on in the next frame";
}

namespace {

// The result is at least 2, the standard error stream. Entries whose names are not numbers make
// stoi throw and are skipped.
int HighestOpenDescriptor() {
    int highest = 2;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        try {
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        } catch (...) {
        }
    }
    return highest;
}

// Runs body in a child process (so a lowered descriptor limit or a hang stays there) and
// returns its error text: empty when it passed.
std::string InChild(const std::function<std::string()>& body, std::chrono::seconds limit) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string error;
        try {
            error = body();
        } catch (const std::exception& e) {
            error = std::string("exception: ") + e.what();
        }
        // Success is written out explicitly, so that no output at all can be told apart as a child
        // that died before reporting.
        if (error.empty()) error = "ok";
        // The parent reads only after the child has ended, so the text must fit into the pipe's
        // buffer; a longer one would block here until the time limit. This is why the caller cuts
        // the log it returns to 2000 characters.
        ssize_t ignored = write(fds[1], error.data(), error.size());
        (void)ignored;
        // Leaves without running destructors or exit handlers, which would otherwise carry on the
        // copied test program inside the child.
        _exit(0);
    }
    // The parent must give up its copy of the write end, or the read loop below would never see
    // the end of the data.
    close(fds[1]);
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
        // With WNOHANG the call returns 0 while the child still runs, which leaves the loop free
        // to watch the deadline.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
        kill(pid, SIGKILL);
        // Collects the killed child so that no zombie process remains.
        waitpid(pid, &status, 0);
        close(fds[0]);
        return "the child did not finish within " + std::to_string(limit.count()) + " s (the frame loop froze)";
    }
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    close(fds[0]);
    return out == "ok" ? std::string() : out.empty() ? "the child died" : out;
}

}  // namespace

// Everything from starting the host onwards happens in the child, so the parent's descriptor limit
// and its fixture remain as they were. The body returns an empty text on success.
TEST_F(NetLoopback, AtTheDescriptorLimitTheBoxPausesAcceptingAndKeepsServing) {
    std::string error = InChild(
        [&]() -> std::string {
            Instance& host = Host();
            Instance& a = Join(host);
            // The crowd's sockets exist before the limit is lowered; the box then has room
            // for 8 more descriptors, and 300 connections wait in its backlog.
            std::vector<std::unique_ptr<asio::ip::tcp::socket>> crowd;
            asio::io_context client;
            for (int k = 0; k < 300; ++k) {
                crowd.push_back(std::make_unique<asio::ip::tcp::socket>(client));
                crowd.back()->open(asio::ip::tcp::v4());
            }
            // The limit is one above the highest number a descriptor may have. If the highest open
            // one is 310, the limit becomes 319 and leaves 311 to 318 as the eight new ones.
            rlimit lowered{rlim_t(HighestOpenDescriptor() + 1 + 8), 0};
            rlimit old{};
            getrlimit(RLIMIT_NOFILE, &old);
            // setrlimit replaces both values, so the hard limit is carried over and only the soft
            // one is lowered.
            lowered.rlim_max = old.rlim_max;
            if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) return "setrlimit failed";
            asio::ip::tcp::endpoint box(asio::ip::make_address_v4("127.0.0.1"), host.manager->ServerPort());
            // These connects complete in the kernel's queue without the box accepting, so they can
            // run in a row with no frame in between.
            for (auto& s : crowd) s->connect(box);
            // Frames go on (a frozen loop never gets past here: the parent's time limit ends it).
            for (int i = 0; i < 120; ++i) frame.Update(1.0 / 60);
            if (!StillRelays(a, {&host, &a}, 31)) return "the joined phone is no longer served";
            size_t pauses = LoggedCount("accepting paused");
            // At least one pause must be logged, but 300 waiting connections over two seconds of
            // frames must not produce a line for each failed attempt.
            if (pauses < 1 || pauses > 3)
                return "pause lines: " + std::to_string(pauses) + ", failure lines: " +
                       std::to_string(LoggedCount("Accepting a connection failed"));
            // The crowd goes: the box accepts again and a new phone joins.
            crowd.clear();
            // Five seconds of frame time, for the box to work through the connections that have
            // gone and to start accepting again.
            for (int i = 0; i < 50; ++i) frame.Update(0.1);
            Instance& b = Make();
            b.manager->networkAddress = "127.0.0.1";
            b.manager->port = host.manager->ServerPort();
            b.manager->StartClient();
            if (!Pump(frame, [&] { return b.manager->IsClientConnected() || !b.manager->IsClientActive(); }, 0.05) ||
                !b.manager->IsClientConnected())
                return "a new phone could not join after the crowd left: " + AllLogged().substr(0, 2000);
            if (!LoggedContaining("accepted again")) return "no line when accepting resumed";
            return {};
        },
        std::chrono::seconds(30));
    EXPECT_EQ(error, "");
}

// Follows the count through each way a place is taken and returned: joining, connecting in
// silence, refusal, handshake timeout, a client leaving and a server stopping.
TEST_F(NetLoopback, ServersOfOneRunShareTheBudgetAndEveryEndGivesItsPlaceBack) {
    ConnectionBudget budget(2);
    Instance& box = Make();
    Instance& other = Make();  // a second server of the run (the web remote, later)
    box.manager->SetConnectionBudget(&budget);
    other.manager->SetConnectionBudget(&budget);
    ASSERT_TRUE(box.manager->StartHost());
    ASSERT_TRUE(other.manager->StartServer());
    Instance& a = Join(box);
    RawPeer onOther;
    onOther.Connect(other.manager->ServerPort());
    // The phone and the silent peer account for both places, so a connection counts before it has
    // said hello, and the box's own client counts for nothing.
    ASSERT_TRUE(Pump(frame, [&] { return budget.InUse() == 2; }));
    // Full: a phone on either server is refused.
    RawPeer refused;
    refused.Connect(box.manager->ServerPort());
    refused.Send(NetMessage::Hello(PeerProtocol::kMagic, PeerProtocol::kVersion));
    ASSERT_TRUE(Pump(frame, [&] { return refused.Closed(); }));
    auto got = refused.Messages();
    ASSERT_EQ(got.size(), 1u) << "the welcome that says why, then an orderly close";
    EXPECT_EQ(got[0], NetMessage::Welcome(PeerProtocol::kMagic, PeerProtocol::kVersion, PeerProtocol::kRefusedFull));
    EXPECT_EQ(budget.InUse(), 2u);
    // A connection that never says hello gives its place back at the handshake timeout.
    for (int i = 0; i < 10; ++i) frame.Update(1.0);
    ASSERT_TRUE(Pump(frame, [&] { return onOther.Closed(); }));
    EXPECT_EQ(budget.InUse(), 1u);
    Instance& b = Join(box);
    EXPECT_EQ(budget.InUse(), 2u);
    b.manager->StopClient();
    ASSERT_TRUE(Pump(frame, [&] { return budget.InUse() == 1; })) << "a phone that leaves";
    // The first phone is still connected when the box stops, so the count can only return to 0 if
    // the server gives back places for connections it closes itself.
    box.manager->StopHost();
    other.manager->StopServer();
    EXPECT_EQ(budget.InUse(), 0u) << "a stopped server";
    EXPECT_TRUE(Pump(frame, [&] { return !a.manager->IsClientConnected(); }));
}
