/*
 * Checks what a QR display shows while the device's own address, the joined host and the manager
 * come and go. A hook supplies the own address, the manager turns it into an image and raises
 * OnLocalIPGenerated, and the showers put that image in place of their placeholder. The host's
 * address takes another path: the showers hear onServerIPDetect on the links themselves.
 * Subscriptions are made in the Awake steps, so these run before Start, which makes the first
 * image; a shower woken later has none until the next event.
 */
#include <gtest/gtest.h>

#include "QRTestSupport.h"
#include "remote/qr/CameraFeedSequenceSource.h"
#include "remote/qr/QRCodeManager.h"
#include "remote/qr/QRCodeShower.h"
#include "remote/qr/QRCodeWrapper.h"
#include "remote/qr/QRLinkHooks.h"
#include "support/TestServices.h"

using namespace ktv;
using ktv::test::DecodeTexture;
using ktv::test::TestRun;

namespace {

constexpr const char* kOwnAddress = "192.168.1.30";
constexpr const char* kBoxAddress = "192.168.1.2";

// A phone scene: one shower listed by the manager (it subscribes it when it wakes), one that
// only wakes itself and has no address label.
class QRShowers : public ::testing::Test {
protected:
    TestRun run{"phone"};
    // Declared before the manager and the showers, so it is destroyed after them; the showers take
    // their handlers off its event when they go.
    QRLinkHooks links;
    // The hook reads this at the time of the call, so a test moves the device to another address
    // by assigning here, before or after the start.
    std::string localAddress = kOwnAddress;
    std::unique_ptr<QRCodeManager> qr;
    std::unique_ptr<QRCodeShower> listed;
    std::unique_ptr<QRCodeShower> unlabelled;
    int imagesMade = 0;

    void SetUp() override {
        links.localIPAddress = [this] { return localAddress; };
        qr = std::make_unique<QRCodeManager>(links, std::make_shared<CameraFeedSequenceSource>());
        // Added before anything wakes, so this counter accounts for one handler in the Count()
        // checks below.
        qr->OnLocalIPGenerated.Add([this](const QRTexture&) { ++imagesMade; });
        listed = std::make_unique<QRCodeShower>(*qr);
        unlabelled = std::make_unique<QRCodeShower>(*qr, false);
        // The manager's Awake subscribes the showers in this list; the unlabelled one is left out
        // and depends on its own Awake.
        qr->qRCodes = {listed.get()};
    }

    // The scene's wake steps, then its start steps.
    void StartScene() {
        qr->Awake();
        listed->Awake();
        unlabelled->Awake();
        qr->Start();
    }

    void TearDown() override {
        listed.reset();
        unlabelled.reset();
        qr.reset();
    }
};

}  // namespace

TEST_F(QRShowers, ShowThePlaceholderUntilTheFirstImage) {
    qr->Awake();
    listed->Awake();
    unlabelled->Awake();
    for (auto* s : {listed.get(), unlabelled.get()}) {
        EXPECT_TRUE(s->insteadShow.activeSelf());
        EXPECT_FALSE(s->rawImage);
    }
    EXPECT_EQ(listed->ipShower, QRCodeShower::kNoNetworkText);
    EXPECT_FALSE(unlabelled->ipShower);
}

TEST_F(QRShowers, ShowTheOwnAddressAtStart) {
    StartScene();
    // One image serves both showers: the manager makes it once and the event hands it to both.
    EXPECT_EQ(imagesMade, 1);
    for (auto* s : {listed.get(), unlabelled.get()}) {
        EXPECT_FALSE(s->insteadShow.activeSelf());
        EXPECT_EQ(DecodeTexture(s->rawImage), kOwnAddress);
        EXPECT_EQ(s->rawImage->width, 512);
    }
    EXPECT_EQ(listed->ipShower, kOwnAddress);
    EXPECT_FALSE(unlabelled->ipShower);
}

TEST_F(QRShowers, MakeNoImageWithoutANetworkAddress) {
    // Set before the scene starts, because Start is where the address for the first image is read.
    localAddress = QRCodeManager::kNoAddress;
    StartScene();
    EXPECT_EQ(imagesMade, 0);
    EXPECT_TRUE(listed->insteadShow.activeSelf());
    EXPECT_FALSE(listed->rawImage);
    EXPECT_EQ(listed->ipShower, QRCodeShower::kNoNetworkText);
}

TEST_F(QRShowers, ShowTheHostWhileJoinedAndTheOwnAddressAgainAfterADisconnect) {
    StartScene();
    links.onServerIPDetect.Invoke(kBoxAddress);
    for (auto* s : {listed.get(), unlabelled.get()}) EXPECT_EQ(DecodeTexture(s->rawImage), kBoxAddress);
    EXPECT_EQ(listed->ipShower, kOwnAddress);  // the label keeps the device's own address

    qr->ShowLocalIPQR();  // as the connection's Disconnect does
    for (auto* s : {listed.get(), unlabelled.get()}) EXPECT_EQ(DecodeTexture(s->rawImage), kOwnAddress);
    EXPECT_EQ(listed->ipShower, kOwnAddress);
}

TEST_F(QRShowers, AShowerSubscribedTwiceEndsAsIfOnce) {
    qr->Awake();
    listed->Awake();  // listed by the manager and waking itself
    EXPECT_EQ(qr->OnLocalIPGenerated.Count(), 3u);  // the counter above and two handlers
    // The unlabelled shower is not woken here, so both handlers belong to the listed one.
    EXPECT_EQ(links.onServerIPDetect.Count(), 2u);
    qr->Start();
    links.onServerIPDetect.Invoke(kBoxAddress);
    EXPECT_EQ(DecodeTexture(listed->rawImage), kBoxAddress);
    EXPECT_FALSE(listed->insteadShow.activeSelf());
    EXPECT_EQ(listed->ipShower, kOwnAddress);
}

TEST_F(QRShowers, TheLabelSaysWhenTheAddressHasGone) {
    StartScene();
    localAddress = QRCodeManager::kNoAddress;
    // Reads the address again for the label alone, so label and image may differ afterwards.
    listed->SetLocalIPText();
    EXPECT_EQ(listed->ipShower, QRCodeShower::kNoNetworkText);
    EXPECT_EQ(DecodeTexture(listed->rawImage), kOwnAddress);  // the image stays
}

TEST_F(QRShowers, EnablingHidesAPlaceholderLeftOverAnImage) {
    StartScene();
    listed->insteadShow.SetActive(true);
    listed->OnEnable();
    EXPECT_FALSE(listed->insteadShow.activeSelf());

    // Woken after Start, this shower missed the first image, so OnEnable has nothing to put in the
    // placeholder's place.
    QRCodeShower fresh(*qr);
    fresh.Awake();
    fresh.OnEnable();
    EXPECT_TRUE(fresh.insteadShow.activeSelf()) << "no image yet: the placeholder stays";
}

TEST_F(QRShowers, AHostTextTooLongForACodeKeepsTheCurrentImage) {
    StartScene();
    links.onServerIPDetect.Invoke(kBoxAddress);
    // 4000 bytes exceed the 2953 that the largest QR symbol can hold, so no new image can be made
    // from this text.
    links.onServerIPDetect.Invoke(std::string(4000, 'x'));
    EXPECT_EQ(DecodeTexture(listed->rawImage), kBoxAddress);
    EXPECT_FALSE(listed->insteadShow.activeSelf());
}

TEST_F(QRShowers, ADestroyedShowerIsNoLongerCalled) {
    StartScene();
    listed.reset();
    unlabelled.reset();
    EXPECT_EQ(qr->OnLocalIPGenerated.Count(), 1u);  // only the counter
    EXPECT_EQ(links.onServerIPDetect.Count(), 0u);
    qr->ShowLocalIPQR();
    links.onServerIPDetect.Invoke(kBoxAddress);
    // One image from Start and one from ShowLocalIPQR; the host's address does not raise the
    // counted event.
    EXPECT_EQ(imagesMade, 2);
}

TEST_F(QRShowers, AShowerOutlivingTheManagerStillFollowsTheConnection) {
    StartScene();
    qr.reset();
    // The showers subscribed to the links directly, so the event still reaches them without the
    // manager.
    links.onServerIPDetect.Invoke(kBoxAddress);
    EXPECT_EQ(DecodeTexture(listed->rawImage), kBoxAddress);
    listed.reset();  // must not touch the gone manager's events
    unlabelled.reset();
    EXPECT_EQ(links.onServerIPDetect.Count(), 0u);
}
