/*
 * Checks that QRImage keeps its pixels through a PNG file and through a change of format, and that
 * bad input ends in a reason and not in an image. Seeded noise serves as the picture, and damaged
 * files are made by altering the bytes of a valid encoding. Failed writes must leave nothing on
 * disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "remote/qr/QRImage.h"
#include "support/TestServices.h"

using namespace ktv;
using ktv::test::TempDir;

namespace {

// Noise makes a swapped channel, a lost alpha value or a shifted row visible, which a flat picture
// would hide. The fixed seed gives the same bytes in every run, so a failure can be repeated.
QRImage Noise(int w, int h, QRImage::Format format, unsigned seed) {
    QRImage image(w, h, format);
    std::mt19937 rng(seed);
    for (auto& p : image.pixels) p = static_cast<uint8_t>(rng());
    return image;
}

class QRImagePng : public ::testing::TestWithParam<QRImage::Format> {};

}  // namespace

TEST_P(QRImagePng, SurvivesWritingAndReadingBack) {
    // Odd sizes catch row stride mistakes.
    const QRImage original = Noise(37, 19, GetParam(), 7);
    TempDir dir;
    const std::string path = dir.str() + "/frame.png";
    std::string error;
    ASSERT_TRUE(original.WritePng(path, &error)) << error;

    auto loaded = QRImage::Load(path, &error);
    ASSERT_TRUE(loaded) << error;
    EXPECT_EQ(loaded->width, 37);
    EXPECT_EQ(loaded->height, 19);
    // A grey picture must come back as grey: widening it to RGBA on load would look the same but
    // change the pixel buffer.
    EXPECT_EQ(loaded->format, GetParam());
    EXPECT_EQ(loaded->pixels, original.pixels);
}

INSTANTIATE_TEST_SUITE_P(Formats, QRImagePng, ::testing::Values(QRImage::Format::Grey, QRImage::Format::Rgba),
                         [](const auto& info) { return info.param == QRImage::Format::Grey ? "Grey" : "Rgba"; });

TEST(QRImage, ConvertsBetweenGreyAndRgba) {
    QRImage grey(2, 1, QRImage::Format::Grey);
    // One byte per pixel becomes four: 200 turns into 200, 200, 200 with alpha 255, and equal
    // channels turn back into the same grey.
    grey.pixels = {0, 200};
    const QRImage rgba = grey.ToRgba();
    EXPECT_EQ(rgba.pixels, (std::vector<uint8_t>{0, 0, 0, 255, 200, 200, 200, 255}));
    EXPECT_EQ(rgba.ToGrey().pixels, grey.pixels);
}

TEST(QRImage, DamagedOrHostileDataIsRefusedWithAReason) {
    const std::vector<uint8_t> png = Noise(16, 16, QRImage::Format::Rgba, 3).EncodePng();
    // Makes the header bytes changed below exist, and leaves at least 20 bytes in the truncated
    // half, so that its 8-byte PNG signature is still whole.
    ASSERT_GT(png.size(), 40u);

    std::vector<uint8_t> truncated(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
    std::vector<uint8_t> huge = png;  // IHDR width (bytes 16..19, big-endian) set to 100000
    // 0x000186A0 is 65536 + 34304 + 160 = 100000.
    huge[16] = 0x00;
    huge[17] = 0x01;
    huge[18] = 0x86;
    huge[19] = 0xA0;
    std::vector<uint8_t> garbage(300);
    std::mt19937 rng(1);
    for (auto& b : garbage) b = static_cast<uint8_t>(rng());

    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Row> rows = {{"empty", {}}, {"truncated", truncated}, {"huge", huge}, {"garbage", garbage}};
    for (const auto& row : rows) {
        std::string error;
        EXPECT_FALSE(QRImage::LoadFromMemory(row.bytes, &error)) << row.name;
        EXPECT_FALSE(error.empty()) << row.name;
    }

    // For a file that cannot be opened the reason must carry the path, so that the message tells
    // which file it was.
    std::string error;
    EXPECT_FALSE(QRImage::Load("/nonexistent/frame.png", &error));
    EXPECT_NE(error.find("/nonexistent/frame.png"), std::string::npos) << error;
}

TEST(QRImage, AFailedWriteLeavesNoFile) {
    TempDir dir;
    const std::string path = dir.str() + "/missing-folder/code.png";
    std::string error;
    EXPECT_FALSE(Noise(8, 8, QRImage::Format::Grey, 1).WritePng(path, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(std::filesystem::exists(path));

    // The folder exists here, so the refusal comes from the image, which has no pixels.
    const std::string empty = dir.str() + "/empty.png";
    EXPECT_FALSE(QRImage().WritePng(empty, &error));
    EXPECT_FALSE(std::filesystem::exists(empty));
}
