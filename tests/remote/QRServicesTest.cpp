// The run's QR manager as the connection controller drives it.
#include <gtest/gtest.h>

#include "QRTestSupport.h"
#include "services/Services.h"
#include "remote/ConnectionManager.h"
#include "remote/qr/QRCodeManager.h"
#include "singing/GameManager.h"
#include "support/TestServices.h"

namespace ktv {
namespace {

TEST(QRServices, DisconnectingShowsThisDevicesOwnAddressAsAQRCode) {
    test::TestRun run("tv");
    Services& s = run.s();
    // Replaced before Start, which already shows the address; later would leave the first image
    // with another text.
    s.connectionManager->links.localIPAddress = [] { return std::string("10.77.0.57"); };
    std::vector<std::string> shown;
    s.qrCodeManager->OnLocalIPGenerated.Add([&](const QRTexture& t) {
        // An image that cannot be read still adds an entry, so the comparison below catches both a
        // wrong number of images and a wrong text.
        shown.push_back(test::DecodeTexture(t).value_or("(undecodable)"));
    });
    s.Start();  // the start shows it once
    s.connectionManager->Disconnect();
    EXPECT_EQ(shown, (std::vector<std::string>{"10.77.0.57", "10.77.0.57"}));
}

TEST(QRServices, APhonesConnectButtonOpensTheScannerAndNoCameraClosesIt) {
    test::TestRun run("phone");
    Services& s = run.s();
    s.Start();
    // The device takes the phone's role before the button's call, which here has to open the
    // scanner.
    s.gameManager->isTV(false);
    s.connectionManager->CheckpPatform();
    EXPECT_TRUE(s.qrCodeManager->ScanPanel.activeSelf());
    EXPECT_TRUE(s.qrCodeManager->IsScanning);
    // 20 frames of 0.1 s make 2 s of run time.
    for (int i = 0; i < 20; ++i) run.Frame(0.1);  // past the first attempt at 1.5 s
    EXPECT_FALSE(s.qrCodeManager->IsScanning);
    EXPECT_FALSE(s.qrCodeManager->ScanPanel.activeSelf());
    // The user gets a toast and the log gets its own line, so both are checked.
    EXPECT_EQ(s.toast.Text(), QRCodeManager::kNoFeedToast);
    EXPECT_TRUE(s.log.Contains(QRCodeManager::kNoDeviceLog));
}

}  // namespace
}  // namespace ktv
