/*
 * Checks the drawn QR picture by its pixels as well as by decoding it. A picture is generated from
 * a text and a size, then BlackBounds finds the rectangle around the dark pixels, and the module
 * size, symbol width, quiet zone and centring are worked out from that rectangle. Texts and sizes
 * that cannot give a picture must yield an empty result and an error in the log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "QRTestSupport.h"
#include "app/Log.h"
#include "remote/qr/QRCodeWrapper.h"
#include "support/TestServices.h"

using namespace ktv;
using ktv::test::DecodeTexture;
using ktv::test::TestRun;

namespace {

// Edges are inclusive pixel positions, so a width is right - left + 1; -1 means that no black
// pixel was found.
struct Box {
    int left = -1, top = -1, right = -1, bottom = -1;
};

// Scans row by row from the top, so the first black row fixes top while bottom is overwritten
// until the last one. Black pixels at (3,5) and (2,7) give left 2, top 5, right 3, bottom 7.
Box BlackBounds(const QRImage& image) {
    Box b;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (image.Luma(x, y) >= 128) continue;
            if (b.left < 0 || x < b.left) b.left = x;
            if (b.right < x) b.right = x;
            if (b.top < 0) b.top = y;
            b.bottom = y;
        }
    }
    return b;
}

struct TextRow {
    const char* name;
    std::string text;
};
// GoogleTest finds this by argument lookup and prints the row's name in place of its text, which
// may be 600 characters long.
void PrintTo(const TextRow& row, std::ostream* os) { *os << row.name; }

class QRCodeGenerate : public ::testing::TestWithParam<TextRow> {};

}  // namespace

TEST_P(QRCodeGenerate, MakesA512SquareThatDecodesToTheTextWithAOneModuleQuietZone) {
    TestRun run;
    const std::string& text = GetParam().text;
    QRTexture code = QRCodeWrapper::GenerateQRCode(text, 512, 512);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->width, 512);
    EXPECT_EQ(code->height, 512);
    ASSERT_EQ(code->pixels.size(), 512u * 512u * static_cast<size_t>(code->Channels()));
    EXPECT_TRUE(std::all_of(code->pixels.begin(), code->pixels.end(), [](uint8_t p) { return p == 0 || p == 255; }));
    EXPECT_EQ(DecodeTexture(code), text);

    // The top-left finder pattern starts a row with 7 black modules: that gives the module size.
    const Box box = BlackBounds(*code);
    // The white separator beside the finder pattern ends the run, so it measures exactly 7
    // modules; a remainder would mean unevenly drawn modules.
    int run7 = 0;
    while (code->Luma(box.left + run7, box.top) < 128) ++run7;
    ASSERT_EQ(run7 % 7, 0);
    const int module = run7 / 7;
    const int modules = (box.right - box.left + 1) / module;
    ASSERT_EQ((box.right - box.left + 1) % module, 0);
    // QR symbols are 17 + 4 * version modules wide: 21, 25, 29 and so on.
    ASSERT_EQ((modules - 17) % 4, 0) << "not a QR symbol width: " << modules;
    EXPECT_EQ(box.bottom - box.top, box.right - box.left);

    // At least one module of white on every side, and no larger module would still leave one.
    EXPECT_GE(box.left, module);
    EXPECT_GE(box.top, module);
    EXPECT_GE(511 - box.right, module);
    EXPECT_GE(511 - box.bottom, module);
    // For a symbol of 21 modules, 22 pixels each need 22 * 23 = 506 with the quiet zone and fit,
    // while 23 * 23 = 529 does not.
    EXPECT_GT((module + 1) * (modules + 2), 512);
    // An odd number of spare pixels cannot be split evenly, so the two margins may differ by one.
    EXPECT_LE(std::abs(box.left - (511 - box.right)), 1) << "not centred";
}

INSTANTIATE_TEST_SUITE_P(Texts, QRCodeGenerate,
                         ::testing::Values(TextRow{"PrivateAddress", "192.168.1.20"}, TextRow{"Short", "10.0.0.1"},
                                           TextRow{"Longest", "255.255.255.255"},
                                           TextRow{"Chinese", "包廂 12 號"},
                                           TextRow{"LongText", std::string(600, 'k')}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QRCodeWrapper, RefusesWhatCannotBeDrawnWithAnErrorAndNoImage) {
    struct Row {
        const char* name;
        std::string text;
        int width, height;
    };
    // These fail for different reasons: 3000 bytes fit no QR symbol, 1000 letters need at least
    // 105 modules and so cannot have a whole pixel each in 100, and 100000 squared is ten billion
    // pixels, more than a 32-bit int can count.
    const std::vector<Row> rows = {
        {"TextBeyondQRCapacity", std::string(3000, 'x'), 512, 512},
        {"ZeroSize", "192.168.1.20", 0, 512},
        {"NegativeSize", "192.168.1.20", 512, -5},
        {"CodeLargerThanPicture", std::string(1000, 'a'), 100, 100},
        {"AbsurdSize", "192.168.1.20", 100000, 100000},
    };
    for (const auto& row : rows) {
        // A new run for each row, so an error logged for an earlier row cannot satisfy this one.
        TestRun run;
        EXPECT_FALSE(QRCodeWrapper::GenerateQRCode(row.text, row.width, row.height)) << row.name;
        const auto records = run.s().log.Records();
        EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const LogRecord& r) {
            return r.level == LogLevel::Error && r.text.find("QR code not made") != std::string::npos;
        })) << row.name;
    }
}

TEST(QRCodeWrapper, FillsANonSquarePictureCentred) {
    TestRun run;
    QRTexture code = QRCodeWrapper::GenerateQRCode("192.168.1.20", 640, 300);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->width, 640);
    EXPECT_EQ(code->height, 300);
    EXPECT_EQ(DecodeTexture(code), "192.168.1.20");
    const Box box = BlackBounds(*code);
    EXPECT_LE(std::abs(box.left - (639 - box.right)), 1);
    EXPECT_LE(std::abs(box.top - (299 - box.bottom)), 1);
}
