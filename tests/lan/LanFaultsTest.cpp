// A phone cut off the network and a rogue client: the box keeps serving everyone else.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "LanTestFixture.h"
#include "remote/PlayerDataSync.h"
#include "remote/RemoteRecords.h"
#include "remote/net/FrameCodec.h"
#include "remote/net/NetMessage.h"
#include "remote/net/PeerProtocol.h"
#include "remote/net/Wire.h"

namespace ktv::lan {
namespace {

using LanFaults = LanFixture;

// Every node but the excluded ones shows expected.
bool Show(const std::vector<NodeProcess*>& nodes, const char* list, const std::vector<std::string>& expected) {
    // Nodes are waited for in turn, up to 10 s each. A miss does not stop the loop, so every
    // lagging node is reported with the list it last showed.
    bool ok = true;
    for (auto* node : nodes) {
        Json last;
        if (!node->WaitState([&](const Json& s) { return IdsOf(s, list) == expected; }, 10s, &last)) {
            ADD_FAILURE() << node->Name() << " " << list << " = " << last[list].dump();
            ok = false;
        }
    }
    return ok;
}

// Host numbers start at 1 and the indexes of all at 0, so cut, which is all[3], runs on host 4.
// The lists change by add, page and remove while it is away, and joining again must bring it up to
// date.
TEST_F(LanFaults, APhoneCutOffLeavesTheOthersServedAndGetsTheListsWhenItJoinsAgain) {
    ASSERT_TRUE(Up(4));
    ASSERT_TRUE(BoxAndPhones(3));
    NodeProcess &box = *all[0], &p2 = *all[1], &p3 = *all[2], &cut = *all[3];
    const auto& ids = catalogue.ids;
    box.Send({{"op", "add"}, {"id", ids[0]}});
    ASSERT_TRUE(AllShow("wait", {ids[0]}));

    ASSERT_TRUE(lan->Cut(4)) << lan->Error();
    p2.Send({{"op", "add"}, {"id", ids[1]}});
    EXPECT_TRUE(Show({&box}, "wait", {ids[0], ids[1]}));  // before the next sender: the box's order is known
    p3.Send({{"op", "addPage"}, {"ids", {ids[2], ids[3]}}});
    EXPECT_TRUE(Show({&box, &p2, &p3}, "wait", {ids[0], ids[1], ids[2], ids[3]}));
    p3.Send({{"op", "remove"}, {"list", 0}, {"id", ids[0]}});
    const std::vector<std::string> now{ids[1], ids[2], ids[3]};
    EXPECT_TRUE(Show({&box, &p2, &p3}, "wait", now));
    // Guards the rest of the test: had the cut leaked, the phone could already hold the new list
    // and the check after joining would prove nothing.
    auto stale = cut.State();
    ASSERT_TRUE(stale);
    EXPECT_EQ(IdsOf(*stale, "wait"), std::vector<std::string>{ids[0]}) << "nothing reached the cut phone";

    ASSERT_TRUE(lan->Heal(4)) << lan->Error();
    // The phone still holds ids[0], which was removed meanwhile. Matching the list afterwards
    // therefore needs its old content replaced, not just added to.
    cut.Send({{"op", "join"}, {"address", LanSim::Address(1)}});
    ASSERT_TRUE(WaitRole(cut, "client"));
    EXPECT_TRUE(AllShow("wait", now));
    cut.Send({{"op", "add"}, {"id", ids[4]}});  // and it is heard again
    EXPECT_TRUE(AllShow("wait", {ids[1], ids[2], ids[3], ids[4]}));
}

// A TCP socket in a host's network namespace, made on a thread that has joined it (a socket
// stays in the namespace it was made in, whichever thread uses it later).
int SocketInHost(const std::string& namespacePath) {
    // Stays -1 when the namespace cannot be opened or joined, or no socket is made;
    // RawClient::Connect then returns false.
    int fd = -1;
    // setns moves only the calling thread, so the test's own thread keeps its namespace. The join
    // below also makes reading fd free of a race.
    std::thread maker([&] {
        int ns = ::open(namespacePath.c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0) return;
        if (::setns(ns, CLONE_NEWNET) == 0) fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::close(ns);
    });
    maker.join();
    return fd;
}

// A client that speaks the protocol by hand, so a test can send bytes a real phone would not.
// Nothing is sent on its own: after Connect the caller must send the Hello itself.
class RawClient {
public:
    RawClient(const LanSim& lan, int host) : m_fd(SocketInHost(lan.NamespacePath(host))) {}
    ~RawClient() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool Connect(const std::string& address, uint16_t port) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
        return m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    bool Send(const std::vector<uint8_t>& bytes) {
        // MSG_NOSIGNAL turns a write to a connection the box has closed into a false result;
        // otherwise SIGPIPE would end the test process.
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    bool SendMessage(const NetMessage& m) { return Send(FrameCodec::Encode(m.Encode())); }
    // Messages that arrive within the timeout.
    std::vector<NetMessage> Read(std::chrono::milliseconds timeout) {
        // Collects for the full timeout even after messages have come, and returns early only when
        // poll fails or the connection ends. A frame split between reads waits in m_codec, also
        // across calls, and frames that do not decode are left out.
        std::vector<NetMessage> out;
        auto deadline = Clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return out;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, int(left)) <= 0) return out;
            uint8_t buf[65536];
            ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            // Zero is an orderly close and a negative result an error such as a reset; both count
            // as closed by the box.
            if (n <= 0) {
                m_closed = true;
                return out;
            }
            for (auto& frame : m_codec.Feed({buf, size_t(n)}).frames)
                if (auto d = NetMessage::Decode(frame); d.message) out.push_back(*d.message);
        }
    }
    // True when the box closes the connection within the timeout.
    bool ClosedByPeer(std::chrono::milliseconds timeout) {
        // Reads in 100 ms slices because the close shows up only in recv. Messages that arrive
        // meanwhile are discarded, so collect wanted ones with Read first.
        auto deadline = Clock::now() + timeout;
        while (!m_closed && Clock::now() < deadline) Read(100ms);
        return m_closed;
    }

private:
    int m_fd;
    FrameCodec m_codec;
    // Once set it stays set, so ClosedByPeer returns at once if an earlier Read met the end.
    bool m_closed = false;
};

// Serialises a single value into the argument bytes of a call.
template <class T>
std::vector<uint8_t> Args(const T& value) {
    WireWriter w;
    w.Write(value);
    return w.Take();
}

// Arguments of the add-song calls: text is a catalogue id when isYoutube is false and the text of
// a song record when it is true.
std::vector<uint8_t> Mirror(const std::string& text, bool isYoutube) {
    return Args(SongDataMirrorWire(SongDataMirror{text, isYoutube}));
}

// Looks through the events once, without retrying. Call it after waiting for something that the
// box does later than the logging.
bool BoxLogged(NodeProcess& box, const std::string& part) {
    for (auto& e : box.Events())
        if (e.json.value("event", "") == "log" && e.json.value("text", "").find(part) != std::string::npos) return true;
    return false;
}

// Three bad openings, each on a connection of its own, come first; then one client that shakes
// hands properly misuses its calls. Host 4 is left free for them, as the box and two phones take
// the first three.
TEST_F(LanFaults, ARogueClientLeavesTheBoxAndThePhonesWorking) {
    ASSERT_TRUE(Up(4));
    ASSERT_TRUE(BoxAndPhones(2));
    NodeProcess &box = *all[0], &phone = *all[1];
    const auto& ids = catalogue.ids;
    const std::string boxAddress = LanSim::Address(1);
    const uint16_t port = 7777;

    {  // Garbage: whatever its first bytes announce, it is no hello, and the box hangs up.
        RawClient c(*lan, 4);
        ASSERT_TRUE(c.Connect(boxAddress, port));
        // The fixed seed gives the same junk on each run, so a failure can be repeated.
        std::mt19937 rng(4);
        std::vector<uint8_t> junk(4096);
        for (auto& b : junk) b = uint8_t(rng());
        c.Send(junk);
        EXPECT_TRUE(c.ClosedByPeer(5s)) << "garbage";
    }
    {  // A frame over the maximum size.
        RawClient c(*lan, 4);
        ASSERT_TRUE(c.Connect(boxAddress, port));
        // The first four bytes are a little-endian length: 0x00200001 = 2,097,153. Only two bytes
        // follow, so the box has to hang up on the announced length rather than wait for the
        // content.
        c.Send({0x01, 0x00, 0x20, 0x00, 0x01, 0x02});  // 2 MiB announced
        EXPECT_TRUE(c.ClosedByPeer(5s)) << "oversized frame";
    }
    {  // Another protocol version.
        RawClient c(*lan, 4);
        ASSERT_TRUE(c.Connect(boxAddress, port));
        // The magic is right, so the version alone is the reason for the hang-up.
        c.SendMessage(NetMessage::Hello(PeerProtocol::kMagic, PeerProtocol::kVersion + 41));
        EXPECT_TRUE(c.ClosedByPeer(5s)) << "wrong version";
    }

    RawClient rogue(*lan, 4);
    ASSERT_TRUE(rogue.Connect(boxAddress, port));
    ASSERT_TRUE(rogue.SendMessage(NetMessage::Hello(PeerProtocol::kMagic, PeerProtocol::kVersion)));
    int32_t me = -1;
    uint32_t mine = 0, boxes = 0;
    // Gathers three ids: this connection's, the object it owns, and one owned by connection 0, the
    // box. A Spawn counts as its own only once the Welcome has set me, hence the order of the
    // checks.
    for (auto deadline = Clock::now() + 10s; (me < 0 || !mine || !boxes) && Clock::now() < deadline;)
        for (auto& m : rogue.Read(200ms)) {
            if (m.kind == NetMessageKind::Welcome) me = m.connectionId;
            if (m.kind == NetMessageKind::Spawn && m.ownerConnection == me && me >= 0) mine = m.objectId;
            if (m.kind == NetMessageKind::Spawn && m.ownerConnection == 0) boxes = m.objectId;
        }
    // Must be above 0: a Welcome with 0 would not be a place in the box, and me would then match
    // the box's own objects.
    ASSERT_GT(me, 0);
    ASSERT_NE(mine, 0u);
    ASSERT_NE(boxes, 0u);

    namespace C = PlayerDataSyncCalls;
    // Two song ids but only one flag, so the parallel lists disagree in length.
    SongListIDs uneven;
    uneven.length = 2;
    uneven.songIDs = {ids[1], ids[2]};
    uneven.isYT = {false};
    // Starts from well-formed arguments and drops the last 3 bytes, so the reader runs out of
    // data.
    std::vector<uint8_t> cut = Mirror(ids[3], false);
    cut.resize(cut.size() - 3);
    const std::vector<NetMessage> bad{
        NetMessage::Call(mine, 0xDEADBEEFu, {}),                                        // unknown call
        NetMessage::Call(mine, C::AddSongToWaitClientRpc.hash, Mirror(ids[1], false)),   // a broadcast, from a client
        NetMessage::Call(boxes, C::ClientSendData.hash, Args(std::string("{}"))),        // not its object
        NetMessage::Call(mine, C::AddSongToWaitServerRpc.hash, Mirror("\xff\xfe\x80", false)),  // not UTF-8
        NetMessage::Call(mine, C::AddPageSongToWaitServerRpc.hash, Args(SongListIDsWire(uneven))),
        NetMessage::Call(mine, C::AddSongToWaitServerRpc.hash, Mirror("{\"title\": 5", true)),  // not a song record
        NetMessage::Call(mine, C::AddSongToFavServerRpc.hash, Mirror("no-such-song", false)),
        NetMessage::Call(mine, C::AddSongToWaitServerRpc.hash, cut),                     // arguments cut short
        NetMessage::Call(mine + 1000, C::AddSongToWaitServerRpc.hash, Mirror(ids[4], false)),  // no such object
    };
    // All nine go out on one connection without waiting for replies. TCP keeps their order, so the
    // proper call below reaches the box after them.
    for (auto& m : bad) ASSERT_TRUE(rogue.SendMessage(m));
    // One proper call after them: the connection still works, and only this song arrives.
    ASSERT_TRUE(rogue.SendMessage(NetMessage::Call(mine, C::AddSongToWaitServerRpc.hash, Mirror(ids[5], false))));
    // An exact match: ids[1] to ids[4], used in the bad calls, must not have slipped in beside
    // ids[5].
    EXPECT_TRUE(AllShow("wait", {ids[5]}));
    EXPECT_TRUE(AllShow("fav", {}));
    for (const char* line : {"Unknown call id", "refused", "dropped"}) EXPECT_TRUE(BoxLogged(box, line)) << line;

    // Breaking the framing ends that connection only.
    rogue.Send({0xFF, 0xFF, 0xFF, 0x7F});
    // Read as a length, those bytes are 0x7FFFFFFF = 2,147,483,647, far over the limit. The
    // earlier valid handshake does not spare the connection.
    EXPECT_TRUE(rogue.ClosedByPeer(5s));
    phone.Send({{"op", "add"}, {"id", ids[6]}});
    EXPECT_TRUE(AllShow("wait", {ids[5], ids[6]}));
    for (auto* node : all) EXPECT_TRUE(node->Running()) << node->Name();
}

}  // namespace
}  // namespace ktv::lan

namespace ktv::lan {
namespace {

// Opens connections one at a time from a single host and keeps them all in crowd, so the places
// they win stay taken while the real phone starts.
TEST_F(LanFaults, ACrowdFromOneDeviceLeavesPlacesForThePhones) {
    ASSERT_TRUE(Up(3));
    NodeProcess& box = Start(1, "box");
    ASSERT_TRUE(WaitRole(box, "host"));
    // 80 handshaked connections from host 3: more than the box's 64 places.
    std::vector<std::unique_ptr<RawClient>> crowd;
    // Each answered connection adds to one of the two. One that gets no Welcome adds to neither,
    // so the sum would fall short of 80.
    int joined = 0, full = 0;
    for (int k = 0; k < 80; ++k) {
        crowd.push_back(std::make_unique<RawClient>(*lan, 3));
        ASSERT_TRUE(crowd.back()->Connect(LanSim::Address(1), 7777)) << k;
        ASSERT_TRUE(crowd.back()->SendMessage(NetMessage::Hello(PeerProtocol::kMagic, PeerProtocol::kVersion)));
        bool answered = false;
        // Waits for the answer before opening the next connection, up to 5 s. The answered flag in
        // the inner loop keeps a second Welcome from being counted; a positive connection id means
        // a place, otherwise the box is full.
        for (auto deadline = Clock::now() + 5s; !answered && Clock::now() < deadline;)
            for (auto& m : crowd.back()->Read(20ms))
                if (m.kind == NetMessageKind::Welcome && !answered) {
                    (m.connectionId > 0 ? joined : full) += 1;
                    answered = true;
                }
    }
    // 8 of the 80 get in and 80 - 8 = 72 do not, which leaves 64 - 8 = 56 places for other
    // devices.
    EXPECT_EQ(joined, 8) << "one device gets a few places";
    EXPECT_EQ(full, 72) << "the rest are told the box is full";
    EXPECT_TRUE(BoxLogged(box, "refused: it has 8 connections to this box already"));
    // A phone started now hears the box and joins it rather than hosting.
    NodeProcess& phone = Start(2, "phone");
    EXPECT_TRUE(WaitRole(phone, "client"));
}

}  // namespace
}  // namespace ktv::lan
