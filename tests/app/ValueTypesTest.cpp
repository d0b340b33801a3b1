/*
 * DateTime must convert calendar parts to .NET ticks and back, and Str must give equal texts one
 * handle, whichever thread or call interned them. The Str tests compare handles as well as texts,
 * because equal handles are what make comparison by value work.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/DateTime.h"
#include "app/Str.h"

using namespace ktv;

TEST(DateTime, TicksMatchDotNet) {
    struct Row {
        int y, mo, d, h, mi, s;
        int64_t ticks;
    };
    // Values as .NET's new DateTime(y, m, d, h, mi, s).Ticks gives them.
    std::vector<Row> rows = {
        {1, 1, 1, 0, 0, 0, 0},
        {2000, 1, 1, 0, 0, 0, 630822816000000000},
        {2025, 2, 25, 0, 0, 0, 638760384000000000},
        {2025, 2, 25, 15, 4, 5, 638760926450000000},
        {1970, 1, 1, 0, 0, 0, 621355968000000000},
        {2024, 2, 29, 23, 59, 59, 638448479990000000},
    };
    for (auto& r : rows) {
        auto dt = DateTime::FromParts(r.y, r.mo, r.d, r.h, r.mi, r.s);
        ASSERT_TRUE(dt);
        EXPECT_EQ(dt->ticks, r.ticks) << r.y << "-" << r.mo << "-" << r.d;
        int y, mo, d, h, mi, s;
        dt->ToParts(y, mo, d, h, mi, s);
        EXPECT_EQ((std::array{y, mo, d, h, mi, s}), (std::array{r.y, r.mo, r.d, r.h, r.mi, r.s}));
    }
    // 2025 is not divisible by 4, and 1900 is a century not divisible by 400, so neither has a 29
    // February; 2000 has one.
    EXPECT_FALSE(DateTime::FromParts(2025, 2, 29));
    EXPECT_FALSE(DateTime::FromParts(1900, 2, 29));
    EXPECT_TRUE(DateTime::FromParts(2000, 2, 29));
    EXPECT_FALSE(DateTime::FromParts(2025, 13, 1));
    EXPECT_EQ(DateTime::FromParts(2025, 2, 25, 3, 4, 5)->ToIso(), "2025-02-25T03:04:05.0000000");
}

TEST(Str, InternedTextsCompareByValue) {
    Str a = "周杰倫";
    Str b = std::string("周杰") + "倫";
    Str c = "周杰";
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.handle(), b.handle());
    EXPECT_FALSE(a == c);
    EXPECT_TRUE(Str().empty());
    // The empty text has the fixed handle 0.
    EXPECT_EQ(Str("").handle(), 0u);
    EXPECT_EQ(a.view(), "周杰倫");
    EXPECT_EQ(std::string(a.c_str()), "周杰倫");
    EXPECT_LT(Str("a"), Str("b"));
}

TEST(Str, EmbeddedNulAndLongTextsSurvive) {
    std::string withNul("a\0b", 3);
    EXPECT_EQ(Str(withNul).view(), std::string_view(withNul));
    EXPECT_FALSE(Str(withNul) == Str("a"));
    std::string big(3 << 20, 'x');  // larger than a pool block
    EXPECT_EQ(Str(big).size(), big.size());
}

TEST(Str, ConcurrentInterningAgrees) {
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread appends to its own inner vector, so no lock
    // is needed here. The handles are read after the joins.
    std::vector<std::vector<uint32_t>> handles(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &handles] {
            for (int i = 0; i < 20000; ++i) handles[t].push_back(Str("concurrent-" + std::to_string(i)).handle());
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 1; t < 4; ++t) EXPECT_EQ(handles[t], handles[0]);
    // Interning again after the threads are done must find the same entries; the step of 997
    // samples 21 of the 20000 texts.
    for (int i = 0; i < 20000; i += 997)
        EXPECT_EQ(Str("concurrent-" + std::to_string(i)).handle(), handles[0][i]);
}

TEST(Str, InternManyMatchesOneByOne) {
    std::vector<std::string> texts = {"", "國語", "台語", "國語", "x"};
    // The views borrow from texts, which must stay unchanged until InternMany returns. The batch
    // holds an empty text and a repeated one.
    std::vector<std::string_view> views(texts.begin(), texts.end());
    std::vector<Str> out(texts.size());
    Str::InternMany(views.data(), views.size(), out.data());
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(out[i].handle(), Str(texts[i]).handle());
}
