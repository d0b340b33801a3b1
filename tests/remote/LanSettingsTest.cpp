// The [lan] settings as the run applies them to its network manager.
#include <gtest/gtest.h>

#include "services/Services.h"
#include "platform/FileKeyStore.h"
#include "remote/BasicNetworkManager.h"
#include "remote/NetTestSupport.h"
#include "support/TestServices.h"

namespace ktv {
namespace {

// Builds a run without starting it, so a test sees the settings applied by construction alone. The
// paths and the key store lie under dir, so the caller declares dir first and it outlives the run.
std::unique_ptr<Services> RunWith(test::TempDir& dir, const std::string& listenAddress, uint32_t maxConnections) {
    Services::Options o;
    o.settings.role = "tv";
    o.settings.transportPort = 0;  // a free port
    o.settings.listenAddress = listenAddress;
    o.settings.maxConnections = maxConnections;
    o.paths = Paths::UnderRoot(dir.str());
    o.keyStore = std::make_shared<FileKeyStore>(o.paths.keyStorePath);
    o.platformHost = std::make_shared<RecordingPlatformHost>();
    o.loadCatalogue = false;
    return std::make_unique<Services>(std::move(o));
}

// Matches only at the start of a record, so a line may go on after the given part.
bool LoggedStart(const std::string& part) {
    for (const auto& r : CurrentLogger().Records())
        if (r.text.rfind(part, 0) == 0) return true;
    return false;
}

TEST(LanSettings, ListenAddressAndConnectionCapReachTheServer) {
    test::TempDir dir;
    auto run = RunWith(dir, "127.0.0.1", 1);
    Services& s = *run;
    ASSERT_TRUE(s.networkManager->StartHost());
    uint16_t port = s.networkManager->ServerPort();
    EXPECT_TRUE(LoggedStart("Server listening on 127.0.0.1:" + std::to_string(port)));
    EXPECT_EQ(&s.networkManager->Budget(), &s.connectionBudget) << "the run's budget, shared by its servers";
    nettest::RawPeer first, second;
    first.Connect(port);
    // The first peer sends nothing and still takes the only slot. Waiting until it is counted
    // fixes the order, so the second peer is the one over the cap.
    ASSERT_TRUE(nettest::Pump(s.frame, [&] { return s.connectionBudget.InUse() == 1; }));
    second.Connect(port);
    // A proper hello, so a bad handshake cannot be the reason for the closing.
    second.Send(NetMessage::Hello(PeerProtocol::kMagic, PeerProtocol::kVersion));
    ASSERT_TRUE(nettest::Pump(s.frame, [&] { return second.Closed(); })) << "max_connections = 1: the second is refused";
    // The cap turns away the newcomer and leaves the earlier connection open.
    EXPECT_FALSE(first.Closed());
}

TEST(LanSettings, EmptyListenAddressListensOnEveryAddress) {
    test::TempDir dir;
    auto run = RunWith(dir, "", 64);
    ASSERT_TRUE(run->networkManager->StartHost());
    EXPECT_TRUE(LoggedStart("Server listening on 0.0.0.0:" + std::to_string(run->networkManager->ServerPort())));
}

}  // namespace
}  // namespace ktv
