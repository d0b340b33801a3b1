/*
 * Drives the connection manager within one process, from listening for a discovery datagram to
 * hosting or joining, and checks its state, the toasts and the log. The fixture starts the
 * services, then moves discovery to a free loopback port before a test listens or hosts. Waiting
 * is simulated by stepping the frame with a chosen delta, while real datagrams and TCP joins are
 * awaited with a pump. Teardown disconnects, so a test may end while still listening, hosting or
 * joined.
 */
#include <gtest/gtest.h>

#include <asio.hpp>

#include "LanTestSupport.h"
#include "remote/LocalAddress.h"
#include "remote/net/UdpSocket.h"
#include "singing/GameManager.h"

using namespace ktv;
using namespace ktv::lantest;

namespace {

// Binding to port 0 lets the system choose. The socket closes on return, which leaves the port
// free for the listener to bind.
uint16_t FreeUdpPort() {
    asio::io_context io;
    asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    return socket.local_endpoint().port();
}

// Discovery on loopback only: the listener's port is a free one, the broadcast goes to 127.0.0.1.
struct Discovery : ::testing::Test {
    test::TestRun run;
    Services& s = run.s();
    ConnectionManager& cm = *s.connectionManager;
    uint16_t port = FreeUdpPort();

    void SetUp() override {
        s.Start();
        cm.startup_port = port;
        cm.broadcastAddress = "127.0.0.1";
        cm.links.localIPAddress = [] { return std::string("10.77.0.5"); };
        s.networkManager->port = 0;
    }
    void TearDown() override { cm.Disconnect(); }

    void Frames(int n, double dt) {
        for (int i = 0; i < n; ++i) s.frame.Update(dt);
    }
    // The socket is bound to the source address, because the receiver learns the host from where
    // the datagram came, not from its payload.
    void SendDatagramFrom(const std::string& source, const std::string& payload) {
        asio::io_context io;
        asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::make_address_v4(source), 0));
        socket.send_to(asio::buffer(payload), asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    }
};

TEST_F(Discovery, NothingHeardForFiveSecondsOfFramesHosts) {
    cm.ClientListenBroadcast();
    // 49 steps stay just short of five seconds. The two further steps reach 5.1 s, which leaves
    // room for rounding in the sum of 0.1 steps.
    Frames(49, 0.1);  // 4.9 s
    EXPECT_FALSE(s.networkManager->IsServerActive());
    EXPECT_TRUE(cm.Listening());
    Frames(2, 0.1);
    EXPECT_TRUE(s.networkManager->IsServerActive());
    EXPECT_TRUE(s.networkManager->IsHost());
    EXPECT_EQ(s.log.Count("開啟伺服器"), 1u);
    EXPECT_TRUE(s.log.Contains("Host success"));
    EXPECT_TRUE(cm.Broadcasting());
    EXPECT_TRUE(cm.ResetButton.activeSelf());
}

TEST_F(Discovery, ADatagramFromAnyAddressJoinsItsSender) {
    // A host that listens on every loopback address, reached at 127.0.0.2.
    cm.ClientListenBroadcast();
    // 1.5 s of silence, well inside the five seconds, so the manager is still listening when the
    // datagram arrives.
    Frames(3, 0.5);
    SendDatagramFrom("127.0.0.2", "anything at all");
    ASSERT_TRUE(nettest::Pump(s.frame, [&] { return cm.IpAddress() != "127.0.0.1"; }, 0.01));
    EXPECT_EQ(cm.IpAddress(), "127.0.0.2");
    EXPECT_TRUE(s.log.Contains("Server: 127.0.0.2"));
    Frames(2, 0.01);  // the decision sets autoConnect
    EXPECT_TRUE(cm.autoConnect);
    cm.Update();  // the start-up step joins
    EXPECT_FALSE(cm.autoConnect);
    EXPECT_EQ(s.toast.Text(), "連線中");
    EXPECT_TRUE(s.log.Contains("加入伺服器"));
    EXPECT_EQ(s.networkManager->networkAddress, "127.0.0.2");
    EXPECT_FALSE(s.networkManager->IsServerActive());
}

TEST_F(Discovery, DisconnectWhileHostingEndsTheBroadcasterAtItsNextSend) {
    cm.Host();
    ASSERT_TRUE(s.networkManager->IsServerActive());
    cm.Disconnect();
    EXPECT_FALSE(s.networkManager->IsServerActive());
    // The broadcaster ends at its next send and not inside Disconnect, so 1.2 s of frames pass
    // before the check.
    Frames(12, 0.1);
    EXPECT_FALSE(cm.Broadcasting());
    bool logged = false;
    for (auto& r : s.log.Records())
        if (r.text.rfind("udpClientClosed , ", 0) == 0) logged = true;
    EXPECT_TRUE(logged);
}

TEST_F(Discovery, ManualConnectWhileHostingDoesNotRediscover) {
    cm.Host();
    cm.ManualConnect();
    EXPECT_FALSE(cm.Listening());
    EXPECT_TRUE(s.networkManager->IsServerActive());
}

TEST_F(Discovery, ManualConnectClosesTheOpenListenerFirst) {
    cm.ClientListenBroadcast();
    // Kept to compare identity; it is not dereferenced after ManualConnect, when the old socket
    // may be gone.
    const UdpSocket* first = cm.Socket();
    ASSERT_TRUE(first && first->IsOpen());
    cm.ManualConnect();
    ASSERT_TRUE(cm.Socket() && cm.Socket()->IsOpen());
    EXPECT_NE(cm.Socket(), first);
    Frames(51, 0.1);  // one decision, one host
    EXPECT_EQ(s.log.Count("開啟伺服器"), 1u);
}

TEST_F(Discovery, TypedAddressesAreCheckedAfterTheConnectionStops) {
    struct Row {
        const char* text;
        const char* toast;  // null: accepted and joined
    };
    std::vector<Row> rows = {
        {"10.77.0.256", "IP格式不符"}, {"10.77.01.5", "IP格式不符"}, {"1.2.3", "IP格式不符"},
        {"1.2.3.4.", "IP格式不符"},      {" 1.2.3.4", "IP格式不符"},    {"10.77.0.5", "IP與本地IP衝突，請確認網路設置"},
        {"127.0.0.3", nullptr},          {"0.0.0.0", nullptr},          {"255.255.255.255", nullptr},
    };
    for (auto& r : rows) {
        // Each row starts out hosting, so a stopped server afterwards shows that the old
        // connection ends even when the text is refused.
        cm.Host();
        ASSERT_TRUE(s.networkManager->IsServerActive());
        cm.IPAddressChangedByInput(r.text);
        EXPECT_FALSE(s.networkManager->IsServerActive()) << r.text;
        if (r.toast) {
            EXPECT_EQ(s.toast.Text(), r.toast) << r.text;
            EXPECT_FALSE(s.networkManager->IsClientActive()) << r.text;
        } else {
            EXPECT_EQ(cm.IpAddress(), r.text);
            EXPECT_TRUE(s.networkManager->IsClientActive()) << r.text;
        }
        cm.Disconnect();
    }
}

TEST_F(Discovery, JoiningAHostShowsTheButtonsAndReportsItsAddress) {
    // A second run is not possible in one process: the box here is a plain manager.
    BasicNetworkManager host(*s.netIo);
    host.port = 0;
    host.listenAddress = "127.0.0.1";
    ASSERT_TRUE(host.StartHost());
    // The port is known only after StartHost, since port 0 leaves the choice to the system.
    s.networkManager->port = host.ServerPort();
    std::string detected;
    cm.onServerIPDetect.Add([&](std::string a) { detected = a; });
    cm.IPAddressChanged("127.0.0.1");
    ASSERT_TRUE(nettest::Pump(s.frame, [&] { return !detected.empty(); }));
    EXPECT_EQ(detected, "127.0.0.1");
    EXPECT_TRUE(cm.DisconnectButton.activeSelf());
    EXPECT_TRUE(s.gameManager->controllerButton.activeSelf());
    EXPECT_TRUE(s.log.Contains("Client connected 1"));
    // The client leaves while the host is still up, so the buttons are hidden by its own
    // Disconnect and not by a lost server.
    cm.Disconnect();
    EXPECT_FALSE(cm.DisconnectButton.activeSelf());
    EXPECT_FALSE(s.gameManager->controllerButton.activeSelf());
    host.StopHost();
}

TEST(LocalAddress, IsNeverALoopbackAddress) {
    std::string address = LocalAddress::LocalIPAddress();
    // A result of 0 means that the address begins with 127.; a match further in does not count.
    EXPECT_NE(address.rfind("127.", 0), 0u) << address;
    asio::error_code ec;
    asio::ip::make_address_v4(address, ec);
    EXPECT_FALSE(ec) << address;
}

}  // namespace
