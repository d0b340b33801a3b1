/*
 * Runs QRCodeManager through simulated frames against a camera that plays prepared images, and
 * checks when it tries to decode, what it hands on and how it treats the feed. In the QRScan
 * fixture a decoded text arrives in joined through links.ipAddressChanged, while OnQRCodeScaned is
 * counted separately. Simulated time moves with the frames a test runs, so attempt times can be
 * given as plain numbers. The camera keeps a journal of open, play, pause and stop entries, which
 * shows the order of the calls made on it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "QRTestSupport.h"
#include "remote/qr/CameraFeedSequenceSource.h"
#include "remote/qr/QRCodeManager.h"
#include "remote/qr/QRCodeWrapper.h"
#include "remote/qr/QRLinkHooks.h"
#include "support/TestServices.h"

using namespace ktv;
using ktv::test::CameraFrame;
using ktv::test::TestRun;

namespace {

// Puts a real generated code into a camera picture, so these tests go through actual decoding.
// CameraFrame() without an argument is used below as the picture with nothing to find.
QRTexture CodeFrame(const std::string& text) {
    QRTexture code = QRCodeWrapper::GenerateQRCode(text, 512, 512);
    return CameraFrame(code.get());
}

// A phone with an image-sequence camera; scanned texts are collected as the connection would
// receive them.
class QRScan : public ::testing::Test {
protected:
    TestRun run{"phone"};
    QRLinkHooks links;
    // Shared with the manager, so a test can change devices, permissions and pictures while a scan
    // runs and still inspect the feeds after the manager is gone.
    std::shared_ptr<CameraFeedSequenceSource> camera = std::make_shared<CameraFeedSequenceSource>();
    // Declared after run, links and camera, so it is destroyed before them.
    std::unique_ptr<QRCodeManager> qr;
    std::vector<std::string> joined;
    int scanEvents = 0;

    void SetUp() override {
        links.localIPAddress = [] { return std::string("192.168.1.30"); };
        links.ipAddressChanged = [this](const std::string& a) { joined.push_back(a); };
        // The hooks are filled in before the manager is built, and the event handler is added
        // before Awake and Start, so nothing raised during start-up would be missed.
        qr = std::make_unique<QRCodeManager>(links, camera);
        qr->OnQRCodeScaned.Add([this](const std::string&) { ++scanEvents; });
        qr->Awake();
        qr->Start();
    }

    void Frames(int n, double dt) {
        for (int i = 0; i < n; ++i) run.Frame(dt);
    }

    // Runs frames of dt for the given time and returns the times (since this call) of the
    // decode attempts ("Scan" log lines) made.
    std::vector<double> AttemptTimes(double seconds, double dt) {
        std::vector<double> times;
        const double start = run.s().frame.Time();
        // Attempts logged before this call are left out, so one test can measure several stretches
        // in turn.
        size_t seen = run.s().log.Count("Scan");
        // The small tolerance keeps rounding in the summed frame times from adding one more frame
        // at the end.
        while (run.s().frame.Time() - start < seconds - 1e-9) {
            run.Frame(dt);
            const size_t now = run.s().log.Count("Scan");
            // Rounded to milliseconds so that sixty frames of 1/60 s compare equal to 1.0. Several
            // matching log lines within one frame count as one attempt.
            if (now != seen) times.push_back(std::round((run.s().frame.Time() - start) * 1000) / 1000);
            seen = now;
        }
        return times;
    }

    std::vector<std::string> Journal() const { return camera->journal; }
    size_t JournalIndex(const std::string& entry) const {
        auto it = std::find(camera->journal.begin(), camera->journal.end(), entry);
        return static_cast<size_t>(it - camera->journal.begin());
    }
};

struct ScheduleRow {
    const char* name;
    double dt;
    std::vector<double> attempts;  // seconds after the first StartScan
};
// GoogleTest finds this overload by argument type and prints the row's name in place of its raw
// bytes.
void PrintTo(const ScheduleRow& row, std::ostream* os) { *os << row.name; }

// QRScan is already a testing::Test, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class QRScanSchedule : public QRScan, public ::testing::WithParamInterface<ScheduleRow> {};

}  // namespace

// The expected times fit a counter that starts at 0.5, grows by dt each frame, fires on reaching
// 1.5 and goes back to 0. That gives 1.0 s to the first attempt and 1.5 s between later ones.
TEST_P(QRScanSchedule, FirstAttemptOneSecondAfterTheFirstScanThenEveryOneAndAHalf) {
    camera->frames = {CameraFrame()};  // nothing to find: the scanner keeps trying
    qr->StartScan();
    EXPECT_EQ(AttemptTimes(4.5, GetParam().dt), GetParam().attempts);
    EXPECT_TRUE(qr->IsScanning);
    EXPECT_TRUE(joined.empty());
}

// With 0.4 s frames the counter reaches 1.7 on the third frame, at 1.2 s, and then needs four
// frames from 0 to reach 1.6, giving 2.8 and 4.4. Carrying the excess over would bring the third
// attempt forward to about 4.0. The row names become part of the test names, so they must be
// unique and purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(FrameTimes, QRScanSchedule,
                         ::testing::Values(ScheduleRow{"Quarter", 0.25, {1.0, 2.5, 4.0}},
                                           ScheduleRow{"Tenth", 0.1, {1.0, 2.5, 4.0}},
                                           ScheduleRow{"Sixtieth", 1.0 / 60, {1.0, 2.5, 4.0}},
                                           // 0.4 s frames overshoot: the count restarts from 0, not from the excess
                                           ScheduleRow{"Overshoot", 0.4, {1.2, 2.8, 4.4}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QRScan, AFoundCodeIsHandedOnOnceAndClosesTheScanner) {
    // The first attempt sees the empty picture and the second sees the code. The third picture is
    // there to show up in joined if scanning went on after a find.
    camera->frames = {CameraFrame(), CodeFrame("192.168.1.20"), CodeFrame("10.0.0.9")};
    qr->StartScan();
    EXPECT_TRUE(qr->ScanPanel.activeSelf());
    EXPECT_EQ(AttemptTimes(8.0, 0.25), (std::vector<double>{1.0, 2.5}));

    EXPECT_EQ(joined, std::vector<std::string>{"192.168.1.20"});
    EXPECT_EQ(scanEvents, 1);
    EXPECT_EQ(qr->text, "192.168.1.20");
    EXPECT_TRUE(run.s().log.Contains("192.168.1.20"));
    EXPECT_FALSE(qr->IsScanning);
    EXPECT_FALSE(qr->ScanPanel.activeSelf());
    // Still 0 although 5.5 s of frames ran after the find at 2.5 s: the counter stands still while
    // the scanner is closed.
    EXPECT_EQ(qr->interval, 0.0f);
    EXPECT_EQ(Journal().back(), "stop 1");
    EXPECT_FALSE(qr->webCamTexture->IsPlaying());
}

TEST_F(QRScan, ALaterScanWaitsTheFullIntervalAndOpensANewFeedAfterStoppingTheOld) {
    camera->frames = {CodeFrame("192.168.1.20")};
    qr->StartScan();
    EXPECT_EQ(AttemptTimes(2.0, 0.25), std::vector<double>{1.0});
    ASSERT_FALSE(qr->IsScanning);
    const auto firstFeed = qr->webCamTexture;

    camera->frames = {CodeFrame("192.168.1.21")};
    qr->StartScan();
    // The first scan of a manager has a head start of half a second, a later one does not: the
    // counter was reset by the find, so the attempt comes at 1.5 s instead of 1.0 s.
    EXPECT_EQ(AttemptTimes(2.0, 0.25), std::vector<double>{1.5});
    EXPECT_EQ(joined, (std::vector<std::string>{"192.168.1.20", "192.168.1.21"}));
    EXPECT_NE(qr->webCamTexture, firstFeed);
    EXPECT_EQ(camera->opened.size(), 2u);
}

TEST_F(QRScan, RestartingWhileScanningStopsTheRunningFeedBeforeOpeningTheNext) {
    camera->frames = {CameraFrame()};
    qr->StartScan();
    Frames(2, 0.25);
    ASSERT_TRUE(camera->opened.at(0)->IsPlaying());

    qr->StartScan();
    // The order matters here: the old feed is stopped before the next is opened, so two feeds
    // never hold the camera together.
    const std::vector<std::string> expected = {"open 1 Image sequence 1600x900@30", "play 1", "stop 1",
                                               "open 2 Image sequence 1600x900@30", "play 2"};
    EXPECT_EQ(Journal(), expected);
    EXPECT_FALSE(camera->opened[0]->IsPlaying());
    EXPECT_TRUE(camera->opened[1]->IsPlaying());
    EXPECT_EQ(qr->data.width, 1600);
    EXPECT_EQ(qr->data.height, 900);
    EXPECT_TRUE(run.s().log.Contains("Image sequence"));  // the device's name
}

namespace {

struct ScannedTextRow {
    const char* name;
    std::string text;
};
void PrintTo(const ScannedTextRow& row, std::ostream* os) { *os << row.name; }

class QRScannedText : public QRScan, public ::testing::WithParamInterface<ScannedTextRow> {};

}  // namespace

// The scanner does not judge what it reads. An address out of range, a link or Chinese text is
// handed on as it stands, and checking it is left to the receiver.
TEST_P(QRScannedText, ReachesTheConnectionUnchanged) {
    camera->frames = {CodeFrame(GetParam().text)};
    qr->StartScan();
    // Two seconds hold the one attempt at 1.0 s and leave time for a second delivery to show up,
    // if there were one.
    Frames(8, 0.25);
    EXPECT_EQ(joined, std::vector<std::string>{GetParam().text});
    EXPECT_FALSE(qr->IsScanning);
}

INSTANTIATE_TEST_SUITE_P(Texts, QRScannedText,
                         ::testing::Values(ScannedTextRow{"Address", "172.16.5.4"},
                                           ScannedTextRow{"PlainText", "hello, not an address"},
                                           ScannedTextRow{"AddressOutOfRange", "192.168.1.256"},
                                           ScannedTextRow{"Url", "http://192.168.1.20:8080/join?room=5"},
                                           ScannedTextRow{"Chinese", "請加入包廂"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A refusal is logged at once but leaves the scanner open. It is the first attempt, at 1.0 s, that
// finds no feed, shows the toast and closes it.
TEST_F(QRScan, RefusedCameraIsLoggedAndTheFirstAttemptClosesTheScanner) {
    camera->authorizationAnswer = false;
    camera->frames = {CodeFrame("192.168.1.20")};
    qr->StartScan();
    EXPECT_EQ(run.s().log.Count(QRCodeManager::kNoPermissionLog), 1u);
    EXPECT_TRUE(qr->IsScanning);

    EXPECT_EQ(AttemptTimes(3.0, 0.25), std::vector<double>{1.0});
    EXPECT_TRUE(camera->journal.empty());  // no feed was ever opened
    EXPECT_EQ(run.s().toast.Text(), QRCodeManager::kNoFeedToast);
    EXPECT_FALSE(qr->IsScanning);
    EXPECT_FALSE(qr->ScanPanel.activeSelf());
    EXPECT_TRUE(joined.empty());
    // No feed means no preview: said once, not every frame.
    EXPECT_EQ(run.s().log.Count("Camera preview not set: no camera feed yet"), 1u);
}

TEST_F(QRScan, ALateYesFromTheUserOpensTheCameraThen) {
    // An empty answer stands for a user who has not decided yet, as opposed to false for a
    // refusal.
    camera->authorizationAnswer = std::nullopt;
    camera->frames = {CodeFrame("192.168.1.20")};
    qr->StartScan();
    Frames(2, 0.25);
    EXPECT_TRUE(camera->opened.empty());
    // The answer comes at 0.5 s and the feed opens in the next frame. The attempt schedule has not
    // waited for it, so the first attempt still falls at 1.0 s.
    camera->AnswerAuthorization(true);
    Frames(1, 0.25);
    ASSERT_EQ(camera->opened.size(), 1u);
    EXPECT_TRUE(camera->opened[0]->IsPlaying());
    Frames(1, 0.25);  // t = 1.0: the first attempt finds the code
    EXPECT_EQ(joined, std::vector<std::string>{"192.168.1.20"});
}

TEST_F(QRScan, ThePlatformPermissionIsRequestedOnlyWhenMissing) {
    qr->StartScan();
    EXPECT_EQ(camera->permissionRequests, 0);
    // The second StartScan runs with the permission missing, and only that one adds a request.
    camera->cameraPermission = false;
    qr->StartScan();
    EXPECT_EQ(camera->permissionRequests, 1);
}

TEST_F(QRScan, NoCameraListedWithin300FramesIsLogged) {
    camera->devices.clear();
    qr->StartScan();
    // Short frames, so the 300 frames pass before the first attempt would close the scanner.
    Frames(299, 0.002);
    EXPECT_EQ(run.s().log.Count(QRCodeManager::kNoDeviceLog), 0u);
    Frames(1, 0.002);
    EXPECT_EQ(run.s().log.Count(QRCodeManager::kNoDeviceLog), 1u);
    EXPECT_TRUE(camera->opened.empty());
    // Frame 300 falls at 0.6 s, still ahead of the first attempt at 1.0 s. These 400 frames carry
    // the time to 1.4 s, past that attempt, which closes the scanner for want of a feed.
    Frames(400, 0.002);
    EXPECT_EQ(run.s().toast.Text(), QRCodeManager::kNoFeedToast);
    EXPECT_FALSE(qr->IsScanning);
}

TEST_F(QRScan, ACameraListedLateIsOpenedAsSoonAsItAppears) {
    camera->devices.clear();
    qr->StartScan();
    Frames(100, 0.002);
    EXPECT_TRUE(camera->opened.empty());
    // With several cameras listed, the first one is opened.
    camera->devices = {"Back camera", "Front camera"};
    Frames(1, 0.002);
    ASSERT_EQ(camera->opened.size(), 1u);
    EXPECT_EQ(Journal().front(), "open 1 Back camera 1600x900@30");
    EXPECT_TRUE(run.s().log.Contains("Back camera"));
    EXPECT_EQ(run.s().log.Count(QRCodeManager::kNoDeviceLog), 0u);
}

TEST_F(QRScan, ClosingTheScannerEndsACameraTaskStillWaiting) {
    camera->devices.clear();
    qr->StartScan();
    Frames(4, 0.25);  // the attempt at 1.0 s finds no feed and closes
    ASSERT_FALSE(qr->IsScanning);
    camera->devices = {"Back camera"};
    // Five seconds with a camera now listed give a leftover wait every chance to open it.
    Frames(20, 0.25);
    EXPECT_TRUE(camera->opened.empty()) << "a camera was opened behind the closed scanner";
}

TEST_F(QRScan, AFeedThatStopsMidScanClosesTheScannerAtTheNextAttempt) {
    camera->frames = {CameraFrame()};
    qr->StartScan();
    Frames(6, 0.25);  // one attempt at 1.0 s found nothing
    ASSERT_TRUE(qr->IsScanning);
    camera->opened.at(0)->Stop();
    // The failed attempt at 1.0 s reset the counter and the frames up to 1.5 s brought it to 0.5,
    // so the next attempt is due 1.0 s from here.
    EXPECT_EQ(AttemptTimes(2.0, 0.25), std::vector<double>{1.0});
    EXPECT_EQ(run.s().toast.Text(), QRCodeManager::kNoFeedToast);
    EXPECT_FALSE(qr->IsScanning);
}

TEST_F(QRScan, PausingTheApplicationPausesTheFeedAndTheSchedule) {
    camera->frames = {CameraFrame(), CodeFrame("192.168.1.20")};
    qr->StartScan();
    Frames(2, 0.25);  // interval 1.0
    qr->OnApplicationPause(true);
    qr->OnApplicationPause(true);  // told twice: still resumes afterwards
    EXPECT_FALSE(camera->opened.at(0)->IsPlaying());
    EXPECT_EQ(AttemptTimes(5.0, 0.25), std::vector<double>{});
    EXPECT_TRUE(qr->IsScanning);

    qr->OnApplicationPause(false);
    EXPECT_TRUE(camera->opened[0]->IsPlaying());
    // A single pause entry for the two pause calls: the second finds the feed already paused and
    // must not make the manager forget that it was playing.
    EXPECT_EQ(Journal(), (std::vector<std::string>{"open 1 Image sequence 1600x900@30", "play 1", "pause 1", "play 1"}));
    // Half a second was left before the pause; the attempts go on from there.
    EXPECT_EQ(AttemptTimes(3.0, 0.25), (std::vector<double>{0.5, 2.0}));
    EXPECT_EQ(joined, std::vector<std::string>{"192.168.1.20"});
}

// Resuming may only restart a feed that the pause itself interrupted. Here the find at 1.0 s had
// already stopped it, so the pause and resume leave no trace in the journal.
TEST_F(QRScan, ResumingAfterTheScannerClosedLeavesTheCameraOff) {
    camera->frames = {CodeFrame("192.168.1.20")};
    qr->StartScan();
    Frames(4, 0.25);
    ASSERT_FALSE(qr->IsScanning);
    qr->OnApplicationPause(true);
    qr->OnApplicationPause(false);
    EXPECT_FALSE(camera->opened.at(0)->IsPlaying());
    EXPECT_EQ(Journal().back(), "stop 1");
}

TEST_F(QRScan, ThePreviewFollowsTheFeedsMirroringAndRotation) {
    camera->frames = {CameraFrame()};
    qr->StartScan();
    Frames(1, 0.1);
    EXPECT_EQ(qr->cameraTexture.texture, qr->webCamTexture);
    EXPECT_EQ(qr->scaleY, 1.0f);
    EXPECT_EQ(qr->orient, 0);

    camera->opened.at(0)->verticallyMirrored = true;
    camera->opened[0]->rotationAngle = 90;
    // Mirroring and rotation are picked up by the per-frame update, so a change on a running feed
    // shows after the next frame. A mirrored feed flips the vertical scale to -1, and the preview
    // turns by the negative of the feed's angle, 90 giving -90.
    Frames(1, 0.1);
    EXPECT_EQ(qr->scaleY, -1.0f);
    EXPECT_EQ(qr->orient, -90);
    EXPECT_EQ(qr->cameraTexture.scaleY, -1.0f);
    EXPECT_EQ(qr->cameraTexture.rotationZ, -90.0f);
}

TEST_F(QRScan, DestroyingTheManagerStopsTheCamera) {
    camera->frames = {CameraFrame()};
    qr->StartScan();
    Frames(1, 0.1);
    // Kept separately so the feed can still be asked about its state once the manager is
    // destroyed.
    auto feed = camera->opened.at(0);
    ASSERT_TRUE(feed->IsPlaying());
    // Only the address is compared afterwards; the pointer is not followed once the manager is
    // gone.
    QRCodeManager* gone = qr.get();
    qr.reset();
    EXPECT_FALSE(feed->IsPlaying());
    EXPECT_NE(QRCodeManager::Instance(), gone);  // the run's own manager, if any, stays the instance
    Frames(10, 0.25);  // its per-frame update is gone with it
}
