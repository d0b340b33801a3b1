// TcpPeer's deferred writes: everything sent in a frame leaves in one flush.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <asio.hpp>

#include "remote/NetTestSupport.h"
#include "remote/net/TcpPeer.h"

namespace ktv {
namespace {

struct PeerPair {
    asio::io_context context;
    asio::ip::tcp::acceptor acceptor{context, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};
    nettest::RawPeer raw;
    std::shared_ptr<TcpPeer> peer;

    PeerPair() {
        raw.Connect(acceptor.local_endpoint().port());
        peer = std::make_shared<TcpPeer>(acceptor.accept(), 1 << 20);
        peer->Start(nullptr, nullptr);
    }
    // Runs the context until the raw end has n bytes (or a bounded number of rounds).
    size_t Received(size_t n) {
        for (int i = 0; i < 2000 && raw.ReceivedBytes() < n; ++i) context.poll();
        return raw.ReceivedBytes();
    }
};

TEST(TcpPeer, DeferredWritesWaitForTheFlushAndGoTogether) {
    PeerPair p;
    int queued = 0;
    p.peer->DeferWrites([&](TcpPeer&) { ++queued; });
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(p.peer->Send(std::vector<uint8_t>(10, uint8_t(i))));
    EXPECT_EQ(queued, 1) << "the owner hears of a peer once per flush, not once per send";
    for (int i = 0; i < 50; ++i) p.context.poll();
    EXPECT_EQ(p.raw.ReceivedBytes(), 0u) << "nothing leaves before the flush";
    p.peer->Flush();
    EXPECT_EQ(p.Received(1000), 1000u);
    // Sent while that write is in flight or after it: held for the next flush again.
    ASSERT_TRUE(p.peer->Send(std::vector<uint8_t>(5, 1)));
    for (int i = 0; i < 50; ++i) p.context.poll();
    EXPECT_EQ(queued, 2);
    EXPECT_EQ(p.raw.ReceivedBytes(), 1000u);
    p.peer->Flush();
    EXPECT_EQ(p.Received(1005), 1005u);
}

TEST(TcpPeer, ClosingAfterSendSendsWhatWasHeld) {
    PeerPair p;
    p.peer->DeferWrites([](TcpPeer&) {});
    ASSERT_TRUE(p.peer->Send(std::vector<uint8_t>(300, 7)));
    p.peer->CloseAfterSend();
    EXPECT_EQ(p.Received(300), 300u);
    for (int i = 0; i < 2000 && !p.raw.Closed(); ++i) p.context.poll();
    EXPECT_TRUE(p.raw.Closed()) << "the stream ends after the held bytes";
}

}  // namespace
}  // namespace ktv
