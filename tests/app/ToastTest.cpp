/*
 * A toast text is cut to 300 UTF-16 units when clipped, and a shown toast disappears once its
 * Update calls add up to two seconds.
 */
#include <gtest/gtest.h>

#include "app/Toast.h"

using ktv::ToastModel;

namespace {
std::string Repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}
}  // namespace

TEST(Toast, ClipCountsUtf16CodeUnits) {
    struct Row {
        const char* name;
        std::string in, out;
    };
    const std::string cjk = "歌";       // BMP: one unit, three UTF-8 bytes
    const std::string emoji = "\U0001F3A4";  // outside the BMP: two units
    // With 299 letters and one emoji the total is 301 units; keeping half the emoji would give
    // 300, so the whole emoji goes and 299 letters remain before the dots.
    std::vector<Row> rows = {
        {"300 ASCII kept", Repeat("a", 300), Repeat("a", 300)},
        {"301 ASCII cut", Repeat("a", 301), Repeat("a", 300) + "..."},
        {"300 CJK kept", Repeat(cjk, 300), Repeat(cjk, 300)},
        {"301 CJK cut", Repeat(cjk, 301), Repeat(cjk, 300) + "..."},
        {"150 emoji are 300 units", Repeat(emoji, 150), Repeat(emoji, 150)},
        {"151 emoji cut at 150", Repeat(emoji, 151), Repeat(emoji, 150) + "..."},
        {"emoji straddling 300 is not split", Repeat("a", 299) + emoji, Repeat("a", 299) + "..."},
        {"empty", "", ""},
    };
    for (auto& r : rows) EXPECT_EQ(ToastModel::Clip(r.in), r.out) << r.name;
}

TEST(Toast, ShowsForTwoSecondsAndANewToastReplacesTheOld) {
    ToastModel t;
    t.Show("一");
    t.Update(1.5);
    ASSERT_TRUE(t.Visible());
    t.Show("二");
    EXPECT_EQ(t.Text(), "二");
    // Three seconds have now passed since the first toast but 1.5 since the second. The next 0.5
    // brings that to exactly 2.0, which already hides it.
    t.Update(1.5);
    EXPECT_TRUE(t.Visible()) << "the new toast has its own 2 s";
    t.Update(0.5);
    EXPECT_FALSE(t.Visible());
}
