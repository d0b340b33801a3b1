#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/Frame.h"
#include "remote/NetTestSupport.h"
#include "remote/net/NetIo.h"
#include "remote/net/UdpSocket.h"

using namespace ktv;
using namespace ktv::nettest;

// Discovery datagrams, on loopback only: the sender has broadcast enabled as the box's has,
// but sends to 127.0.0.1.
class NetUdp : public ::testing::Test {
protected:
    Frame frame;
    NetIo io{frame};
    UdpSocket listener{io};
    UdpSocket sender{io};
    std::vector<UdpDatagram> got;

    void SetUp() override {
        ASSERT_EQ(listener.Bind("127.0.0.1", 0, true), std::nullopt);
        ASSERT_NE(listener.LocalPort(), 0);
        ASSERT_EQ(sender.Open(true), std::nullopt);
    }
    bool Listen() {
        return listener.ReceiveOnce([this](const UdpDatagram& d) { got.push_back(d); });
    }
};

TEST_F(NetUdp, DatagramArrivesWithItsSenderOnTheMainThreadPoll) {
    ASSERT_TRUE(Listen());
    ASSERT_EQ(sender.SendTo("192.168.1.20", "127.0.0.1", listener.LocalPort()), std::nullopt);
    EXPECT_TRUE(got.empty()) << "nothing runs outside the frame's poll";
    ASSERT_TRUE(Pump(frame, [&] { return !got.empty(); }));
    EXPECT_EQ(got[0].payload, "192.168.1.20");
    EXPECT_EQ(got[0].senderAddress, "127.0.0.1");
    EXPECT_EQ(got[0].senderPort, sender.LocalPort());
}

TEST_F(NetUdp, OneDatagramPerReceive) {
    ASSERT_TRUE(Listen());
    EXPECT_FALSE(Listen()) << "one receive at a time";
    ASSERT_EQ(sender.SendTo("first", "127.0.0.1", listener.LocalPort()), std::nullopt);
    ASSERT_EQ(sender.SendTo("second", "127.0.0.1", listener.LocalPort()), std::nullopt);
    ASSERT_TRUE(Pump(frame, [&] { return !got.empty(); }));
    for (int i = 0; i < 20; ++i) frame.Update(0.016);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, "first");
    // The second waits in the socket for the next receive.
    ASSERT_TRUE(Listen());
    ASSERT_TRUE(Pump(frame, [&] { return got.size() == 2; }));
    EXPECT_EQ(got[1].payload, "second");
}

TEST_F(NetUdp, ClosingBeforeThePollDropsADatagramAlreadyReceived) {
    // The datagram is in the socket before the receive starts, so the receive completes at
    // once; closing before the poll must still keep its callback from running.
    ASSERT_EQ(sender.SendTo("late", "127.0.0.1", listener.LocalPort()), std::nullopt);
    UdpSocket probe(io);  // a loopback round trip on another socket: the first datagram is there by then
    ASSERT_EQ(probe.Bind("127.0.0.1", 0, false), std::nullopt);
    ASSERT_EQ(sender.SendTo("x", "127.0.0.1", probe.LocalPort()), std::nullopt);
    bool probed = false;
    ASSERT_TRUE(probe.ReceiveOnce([&](const UdpDatagram&) { probed = true; }));
    ASSERT_TRUE(Pump(frame, [&] { return probed; }));

    ASSERT_TRUE(Listen());
    listener.Close();
    for (int i = 0; i < 20; ++i) frame.Update(0.016);
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(listener.IsOpen());
    EXPECT_FALSE(Listen()) << "a closed socket does not receive";
}

TEST_F(NetUdp, ErrorsComeBackAsText) {
    sender.Close();
    EXPECT_EQ(sender.SendTo("192.168.1.20", "127.0.0.1", listener.LocalPort()), "the socket is closed");
    UdpSocket other(io);
    EXPECT_EQ(other.Bind("300.1.1.1", 7778, true), "bad address \"300.1.1.1\"");
    EXPECT_FALSE(other.IsOpen());
    ASSERT_EQ(other.Open(true), std::nullopt);
    EXPECT_EQ(other.SendTo("x", "not an address", 1), "bad address \"not an address\"");
}

TEST_F(NetUdp, ListenerCanBeOpenedAgainOnItsPortAtOnce) {
    uint16_t port = listener.LocalPort();
    listener.Close();
    ASSERT_EQ(listener.Bind("127.0.0.1", port, true), std::nullopt);
    ASSERT_TRUE(Listen());
    ASSERT_EQ(sender.SendTo("again", "127.0.0.1", port), std::nullopt);
    ASSERT_TRUE(Pump(frame, [&] { return !got.empty(); }));
    EXPECT_EQ(got[0].payload, "again");
}
