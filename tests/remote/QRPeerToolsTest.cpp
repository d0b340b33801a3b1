// Our QR codes against other implementations: zbar reads what we draw, and we read what
// qrencode draws, through the decoder alone and through the whole scanner.
#include <gtest/gtest.h>

#include "QRTestSupport.h"
#include "remote/qr/CameraFeedSequenceSource.h"
#include "remote/qr/QRCodeManager.h"
#include "remote/qr/QRCodeWrapper.h"
#include "remote/qr/QRLinkHooks.h"
#include "support/TestServices.h"

using namespace ktv;
using ktv::test::HaveProgram;
using ktv::test::RunProgram;
using ktv::test::TempDir;
using ktv::test::TestRun;

namespace {

struct TextRow {
    const char* name;
    std::string text;
};
void PrintTo(const TextRow& row, std::ostream* os) { *os << row.name; }

// Both directions use the same texts, so a text that passes one way and fails the other points to
// the drawing or to the reading.
const auto kTexts = ::testing::Values(TextRow{"PrivateAddress", "192.168.1.20"}, TextRow{"Short", "10.0.0.1"},
                                      TextRow{"Longest", "255.255.255.255"},
                                      TextRow{"NotAnAddress", "KTV room 5, please join"},
                                      TextRow{"Chinese", "包廂 12 號"});
// GoogleTest accepts just letters, digits and underscores in these names, so the row names have no
// spaces.
const auto kName = [](const auto& info) { return std::string(info.param.name); };

// Neither fixture holds state; having two types gives the two directions their own suites, which
// can be run or skipped separately.
class ZbarReadsOurCode : public ::testing::TestWithParam<TextRow> {};
class WeReadQrencode : public ::testing::TestWithParam<TextRow> {};

// Writes qrencode's picture of text to path; false when qrencode failed.
bool Qrencode(const std::string& path, const std::string& text) {
    // Eight pixels per module. The text is passed as a single argument without a shell, so spaces
    // and Chinese characters need no quoting.
    return RunProgram({"qrencode", "-o", path, "-s", "8", text}).exitCode == 0;
}

}  // namespace

TEST_P(ZbarReadsOurCode, AsTheSameText) {
    // A missing tool skips the test, so that a machine without it does not report a fault in the
    // QR code.
    if (!HaveProgram("zbarimg")) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
    TestRun run;
    QRTexture code = QRCodeWrapper::GenerateQRCode(GetParam().text, 512, 512);
    ASSERT_TRUE(code);
    TempDir dir;
    const std::string path = dir.str() + "/code.png";
    std::string error;
    ASSERT_TRUE(code->WritePng(path, &error)) << error;

    // With --raw the output is the bare text without the symbol type in front, and -q drops the
    // statistics.
    auto result = RunProgram({"zbarimg", "--raw", "-q", path});
    ASSERT_EQ(result.exitCode, 0) << "zbar found no code";
    // zbarimg ends the text with a newline, which is not part of the code.
    EXPECT_EQ(result.out, GetParam().text + "\n");
}

INSTANTIATE_TEST_SUITE_P(Texts, ZbarReadsOurCode, kTexts, kName);

TEST_P(WeReadQrencode, AsTheSameText) {
    if (!HaveProgram("qrencode")) GTEST_SKIP() << "qrencode is not installed";
    TestRun run;
    TempDir dir;
    const std::string path = dir.str() + "/qrencode.png";
    ASSERT_TRUE(Qrencode(path, GetParam().text));

    std::string error;
    auto image = QRImage::Load(path, &error);
    ASSERT_TRUE(image) << error;
    // A picture that cannot be decoded compares unequal to the text, so no separate check is
    // needed.
    EXPECT_EQ(QRBarcodeReader().Decode(*image), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Texts, WeReadQrencode, kTexts, kName);

TEST(QRPeerTools, TheScannerJoinsTheAddressInAQrencodePicture) {
    if (!HaveProgram("qrencode")) GTEST_SKIP() << "qrencode is not installed";
    TestRun run;
    TempDir dir;
    const std::string path = dir.str() + "/box.png";
    ASSERT_TRUE(Qrencode(path, "192.168.50.7"));

    // The missing file comes first, which shows that the source goes on to the next path after a
    // failure.
    auto camera = CameraFeedSequenceSource::FromFiles({dir.str() + "/not-there.png", path});
    ASSERT_EQ(camera->frames.size(), 1u);  // the missing file is left out, with a log line
    EXPECT_EQ(run.s().log.Count("Camera picture left out: cannot open " + dir.str() + "/not-there.png"), 1u);

    QRLinkHooks links;
    std::vector<std::string> joined;
    // Set before the manager is built, so the hook is in place when the scan finds an address.
    links.ipAddressChanged = [&](const std::string& a) { joined.push_back(a); };
    QRCodeManager qr(links, camera);
    qr.Start();
    qr.StartScan();
    // At most 60 frames of 0.05 s, 3 s in all; the limit keeps a scan that finds nothing from
    // looping for good.
    for (int i = 0; i < 60 && qr.IsScanning; ++i) run.Frame(0.05);
    // Exactly one entry: the address is reported once although the camera has just this one
    // picture to show.
    EXPECT_EQ(joined, std::vector<std::string>{"192.168.50.7"});
    EXPECT_FALSE(qr.IsScanning);
}
