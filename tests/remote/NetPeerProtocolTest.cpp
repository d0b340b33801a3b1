/*
 * Drives both ends of the connection handshake and the message codec with bytes built in memory,
 * without any socket. Handshake cases are tables: a row's input goes to a fresh PeerProtocol, and
 * the connected state, the number of delivered messages, the error text and the reply are
 * compared. Further tests look at state carried between calls, such as the age of a half-received
 * frame, the count of protocol errors and what the end of the stream means at that point. The
 * NetMessage tests skip framing and work on payloads directly.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "NetBytes.h"
#include "remote/net/FrameCodec.h"
#include "remote/net/NetMessage.h"
#include "remote/net/PeerProtocol.h"

using namespace ktv;

namespace {

using nettest::Bytes;
using nettest::Cat;
using nettest::Le32;
constexpr uint32_t kMagic = PeerProtocol::kMagic;
constexpr int32_t kVersion = PeerProtocol::kVersion;

Bytes FrameOf(const NetMessage& m) { return PeerProtocol::Frame(m); }
// Wraps arbitrary bytes in a valid frame, so a damaged payload passes the framing layer and fails
// in message decoding instead.
Bytes RawFrame(const Bytes& payload) { return FrameCodec::Encode(payload); }

// The connected flag is the state after the whole input, so a row can expect both a connection and
// an error when the peer breaks the rules after its handshake. Messages completed before the error
// still count.
struct Row {
    std::string name;
    Bytes input;
    bool connected;
    std::optional<int32_t> welcomeNumber;  // the reply must be a welcome carrying this number
    size_t messages;
    std::string error;  // expected substring of the error; empty: none
};

// Gives each row its own protocol object, so a failure in one cannot leak into the next. The input
// arrives in a single Receive call, so rows with several frames also check that one read is split
// into its messages.
void CheckRows(PeerProtocol::Side side, int32_t connectionId, const std::vector<Row>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PeerProtocol protocol(side, connectionId);
        auto step = protocol.Receive(row.input);
        EXPECT_EQ(step.connected, row.connected);
        EXPECT_EQ(protocol.Connected(), row.connected);
        EXPECT_EQ(step.messages.size(), row.messages);
        if (row.error.empty()) {
            EXPECT_TRUE(step.error.empty()) << step.error;
        } else {
            EXPECT_NE(step.error.find(row.error), std::string::npos) << "error: " << step.error;
            // The failure has to stay on the protocol object, not just appear in the step that was
            // returned.
            EXPECT_TRUE(protocol.Failed());
        }
        // The reply is itself a frame, so a separate codec unpacks it before decoding. A failed
        // ASSERT returns from CheckRows, which leaves the remaining rows unrun.
        if (row.welcomeNumber) {
            FrameCodec codec;
            auto frames = codec.Feed(step.reply).frames;
            ASSERT_EQ(frames.size(), 1u);
            auto decoded = NetMessage::Decode(frames[0]);
            ASSERT_TRUE(decoded.message) << decoded.error;
            EXPECT_EQ(*decoded.message, NetMessage::Welcome(kMagic, kVersion, *row.welcomeNumber));
        } else {
            // Without a welcome number the peer must stay silent: a wrong magic gets no answer,
            // unlike a version mismatch, which is answered with a welcome carrying -1.
            EXPECT_TRUE(step.reply.empty());
        }
    }
}

}  // namespace

// A hello must come first and just once. Raw payloads begin with a kind byte: {3, 1, 0} announces
// a call but ends inside its header, 99 matches no kind, and the hello with a zero appended is
// refused although its magic and version are right.
TEST(PeerProtocol, ServerSideHandshake) {
    Bytes hello = FrameOf(NetMessage::Hello(kMagic, kVersion));
    Bytes call = FrameOf(NetMessage::Call(0x10000, 0x1234, {1, 2, 3}));
    // The 5 passed here must come back in the welcome. The HTTP row has no length prefix, so its
    // first four bytes are taken as one: "GET " read as little-endian is 0x20544547, over the
    // frame limit. In the oversized row the call before the bad length is still delivered, hence
    // one message beside the error.
    CheckRows(PeerProtocol::Side::Server, 5,
              {
                  {"hello", hello, true, 5, 0, ""},
                  {"hello and a call in one read", Cat({hello, call}), true, 5, 1, ""},
                  // The client is told there is no place for it, then the connection closes.
                  {"other protocol version", FrameOf(NetMessage::Hello(kMagic, kVersion + 1)), false, -1, 0,
                   "protocol version " + std::to_string(kVersion + 1) + ", this build speaks " +
                       std::to_string(kVersion)},
                  {"wrong magic", FrameOf(NetMessage::Hello(0x12345678, kVersion)), false, std::nullopt, 0,
                   "wrong magic"},
                  {"a call before the handshake", call, false, std::nullopt, 0, "expected a handshake, got a call"},
                  {"a welcome sent to the server", FrameOf(NetMessage::Welcome(kMagic, kVersion, 1)), false,
                   std::nullopt, 0, "expected a handshake"},
                  {"HTTP request", Bytes{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'}, false, std::nullopt, 0,
                   "frame too long"},
                  {"oversized frame after the handshake", Cat({hello, call, Le32(FrameCodec::kMaxFrameSize + 1)}),
                   true, 5, 1, "frame too long"},
                  {"second hello", Cat({hello, hello}), true, 5, 0, "a second handshake"},
                  {"call header cut short", Cat({hello, RawFrame({3, 1, 0})}), true, 5, 0, "malformed message"},
                  {"unknown message kind", Cat({hello, RawFrame({99, 0, 0, 0, 0})}), true, 5, 0,
                   "unknown message kind 99"},
                  {"hello with trailing bytes", RawFrame(Cat({{1}, Le32(kMagic), Le32(kVersion), {0}})), false,
                   std::nullopt, 0, "malformed message"},
              });
}

TEST(PeerProtocol, ClientSideHandshake) {
    Bytes welcome = FrameOf(NetMessage::Welcome(kMagic, kVersion, 3));
    // A client answers a welcome with nothing, so no row expects a reply. The number -1 means
    // refusal, but a differing version takes precedence in the error: version 7 with -1 names the
    // version, while -1 under the client's own version gives the plain refusal.
    CheckRows(PeerProtocol::Side::Client, -1,
              {
                  {"welcome", welcome, true, std::nullopt, 0, ""},
                  {"welcome and a spawn", Cat({welcome, FrameOf(NetMessage::Spawn(0x10000, 3, {}))}), true,
                   std::nullopt, 1, ""},
                  {"refused", FrameOf(NetMessage::Welcome(kMagic, kVersion, -1)), false, std::nullopt, 0,
                   "refused the connection"},
                  {"server of another version", FrameOf(NetMessage::Welcome(kMagic, 7, -1)), false, std::nullopt, 0,
                   "the server speaks protocol version 7"},
                  {"hello sent to a client", FrameOf(NetMessage::Hello(kMagic, kVersion)), false, std::nullopt, 0,
                   "expected a handshake, got a hello"},
              });
}

// Passes the bytes by hand in connection order: the client's hello to the server, then the
// server's reply to the client. The client starts without a number and must end up with the
// server's 4.
TEST(PeerProtocol, ClientLearnsItsNumberFromTheWelcome) {
    PeerProtocol client(PeerProtocol::Side::Client);
    EXPECT_FALSE(client.Greeting().empty());
    PeerProtocol server(PeerProtocol::Side::Server, 4);
    EXPECT_TRUE(server.Greeting().empty()) << "the server speaks only when spoken to";

    // Greeting was already called above, so this relies on it yielding the hello again rather than
    // handing it out a single time.
    auto atServer = server.Receive(client.Greeting());
    ASSERT_TRUE(atServer.connected);
    auto atClient = client.Receive(atServer.reply);
    ASSERT_TRUE(atClient.connected);
    EXPECT_EQ(client.ConnectionId(), 4);

    auto call = NetMessage::Call(0x10001, 0xabcdef01, {9, 8});
    // This is the server object from the handshake; on a fresh one the call would be refused as
    // arriving too early.
    auto delivered = server.Receive(PeerProtocol::Frame(call));
    ASSERT_EQ(delivered.messages.size(), 1u);
    EXPECT_EQ(delivered.messages[0], call);
}

TEST(PeerProtocol, EndOfStream) {
    struct EndRow {
        const char* name;
        Bytes input;
        std::string why;
    };
    Bytes hello = FrameOf(NetMessage::Hello(kMagic, kVersion));
    // An empty reason means the stream may end here. The middle row announces a frame of 10 bytes
    // and supplies 2, so the frame is still open when the stream ends.
    for (const EndRow& row : std::vector<EndRow>{
             {"after complete frames", Cat({hello, FrameOf(NetMessage::Despawn(0x10000))}), ""},
             {"inside a frame", Cat({hello, Le32(10), {1, 2}}), "truncated frame"},
             {"before any handshake", {}, "closed during the handshake"},
         }) {
        SCOPED_TRACE(row.name);
        PeerProtocol server(PeerProtocol::Side::Server, 1);
        // The returned step is not looked at; what matters is the state it leaves for EndOfStream.
        server.Receive(row.input);
        EXPECT_EQ(server.EndOfStream(), row.why);
    }
}

TEST(NetMessage, EveryKindSurvivesEncoding) {
    // Includes the edges: a call without arguments, one with 1000 bytes of them, and a spawn whose
    // second value is empty.
    std::vector<NetMessage> messages = {
        NetMessage::Hello(kMagic, 1),
        NetMessage::Welcome(kMagic, 1, 12),
        NetMessage::Call(0x10002, 0x811c9dc5, {}),
        NetMessage::Call(3, 0xffffffff, Bytes(1000, 0xee)),
        NetMessage::Spawn(0x10003, 2, {{1, {0, 0, 0x80, 0x3f}}, {7, {}}}),
        NetMessage::Despawn(0x10003),
        NetMessage::SyncValue(0x10003, 1, {0, 0, 0, 0x3f}),
    };
    for (const auto& m : messages) {
        SCOPED_TRACE(NetMessageKindName(m.kind));
        auto decoded = NetMessage::Decode(m.Encode());
        ASSERT_TRUE(decoded.message) << decoded.error;
        EXPECT_EQ(*decoded.message, m);
    }
}

TEST(NetMessage, DamagedMessagesAreRefused) {
    struct BadRow {
        const char* name;
        Bytes payload;
        std::string error;
    };
    // The count 0xffffffff is read as signed and must be refused as -1 values, not taken for four
    // billion. In the next spawn the single value declares 50 bytes and none follow. One spare
    // byte after a despawn is enough to refuse it.
    for (const BadRow& row : std::vector<BadRow>{
             {"nothing", {}, "empty message"},
             {"kind zero", {0}, "unknown message kind 0"},
             {"despawn with extra bytes", Cat({{5}, Le32(0x10000), {1}}), "trailing bytes"},
             {"spawn with a negative value count", Cat({{4}, Le32(0x10000), Le32(1), Le32(0xffffffff)}),
              "spawn message with -1 values"},
             {"spawn value longer than the frame", Cat({{4}, Le32(0x10000), Le32(1), Le32(1), Le32(1), Le32(50)}),
              "truncated"},
             {"welcome cut short", Cat({{2}, Le32(kMagic), Le32(1)}), "truncated"},
         }) {
        SCOPED_TRACE(row.name);
        auto decoded = NetMessage::Decode(row.payload);
        EXPECT_FALSE(decoded.message);
        EXPECT_NE(decoded.error.find(row.error), std::string::npos) << decoded.error;
    }
}


TEST(PeerProtocol, FrameMustCompleteWithinTheLimitOnceItsFirstByteArrived) {
    PeerProtocol server(PeerProtocol::Side::Server, 3);
    ASSERT_TRUE(server.Receive(FrameOf(NetMessage::Hello(kMagic, kVersion))).connected);
    // Quiet between frames: the clock stands still, however long.
    EXPECT_FALSE(server.FrameOverdue(3600, 15));
    // With 40 bytes of arguments the frame is longer than the 15 bytes fed below, so it stays
    // incomplete to the end of the test.
    Bytes call = FrameOf(NetMessage::Call(7, 0x1234, Bytes(40, 1)));
    // One byte a second.
    for (size_t i = 0; i < 14; ++i) {
        // FrameOverdue adds the elapsed seconds to the age of the open frame and compares the sum
        // with the limit. Arriving bytes do not reset the age, so a trickle cannot stretch a frame
        // forever: after 14 rounds it is 14, still under 15.
        ASSERT_TRUE(server.Receive(Bytes{call[i]}).error.empty());
        EXPECT_FALSE(server.FrameOverdue(1.0, 15)) << "after " << i + 1 << " s";
    }
    // The fifteenth second brings the age to exactly 15, and reaching the limit already counts as
    // overdue.
    ASSERT_TRUE(server.Receive(Bytes{call[14]}).error.empty());
    EXPECT_TRUE(server.FrameOverdue(1.0, 15)) << "15 s into one frame";
}

TEST(PeerProtocol, EachCompletedFrameStartsTheClockAgain) {
    PeerProtocol server(PeerProtocol::Side::Server, 3);
    ASSERT_TRUE(server.Receive(FrameOf(NetMessage::Hello(kMagic, kVersion))).connected);
    Bytes a = FrameOf(NetMessage::Call(7, 0x1234, Bytes(20, 1)));
    Bytes b = FrameOf(NetMessage::Call(7, 0x1234, Bytes(20, 2)));
    // A long transfer of frames back to back, each on time: never overdue.
    for (int k = 0; k < 10; ++k) {
        Bytes both = Cat({a, b});
        // Cuts five bytes into b, so the first read completes a and leaves b open.
        auto split = both.begin() + static_cast<std::ptrdiff_t>(a.size() + 5);
        EXPECT_EQ(server.Receive(Bytes(both.begin(), split)).messages.size(), 1u);  // a complete, b begun
        // Here b has aged 10 of its 15 seconds. The next 10 come after b is complete, with nothing
        // buffered; if the age were kept, it would reach 20 and be overdue.
        EXPECT_FALSE(server.FrameOverdue(10, 15));
        auto step = server.Receive(Bytes(split, both.end()));
        EXPECT_EQ(step.messages.size(), 1u);
        EXPECT_FALSE(server.FrameOverdue(10, 15));
        EXPECT_EQ(server.FrameAge(), 0) << "nothing buffered";
    }
}

TEST(PeerProtocol, ProtocolErrorsAreCountedUpToTheLimit) {
    PeerProtocol server(PeerProtocol::Side::Server, 3);
    // Starting at 1 makes kMaxProtocolErrors - 1 calls, which are tolerated. The call that reaches
    // the limit is the one that returns true.
    for (int i = 1; i < PeerProtocol::kMaxProtocolErrors; ++i) EXPECT_FALSE(server.NoteProtocolError()) << i;
    EXPECT_TRUE(server.NoteProtocolError());
    EXPECT_EQ(server.ProtocolErrors(), PeerProtocol::kMaxProtocolErrors);
}

TEST(PeerProtocol, AFullServerSaysSoAndTheClientTellsWhy) {
    // The refusal is an ordinary welcome in a single frame, with kRefusedFull in the place of the
    // connection number.
    auto frames = FrameCodec().Feed(PeerProtocol::RefusalFull()).frames;
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(*NetMessage::Decode(frames[0]).message, NetMessage::Welcome(kMagic, kVersion, PeerProtocol::kRefusedFull));
    PeerProtocol client(PeerProtocol::Side::Client);
    // The client must tell this number from a plain -1, which gives "refused the connection"
    // instead.
    auto step = client.Receive(PeerProtocol::RefusalFull());
    EXPECT_EQ(step.error, "the server is full: it serves as many connections as it takes");
    EXPECT_FALSE(client.Connected());
}
