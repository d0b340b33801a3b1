// Interning texts that lie in a caller's buffer in the pool's own layout (the catalogue load).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/Str.h"

using namespace ktv;

namespace {

// texts laid out as the pool stores them: [4-byte length][chars][NUL] each.
struct Stored {
    std::unique_ptr<char[]> buffer;
    size_t size = 0;
    std::vector<std::string_view> views;
    // Kept as plain numbers because Intern moves the buffer away. Holds can then still compare
    // addresses without touching memory that may have been freed.
    uintptr_t begin = 0, end = 0;

    explicit Stored(const std::vector<std::string>& texts) {
        // An entry takes its length plus 5 bytes, so "abc" takes 8. Entries are not padded: after
        // "a" (6 bytes) the next length starts at offset 6, which is why lengths are written with
        // memcpy.
        for (const std::string& t : texts) size += 4 + t.size() + 1;
        buffer = std::make_unique<char[]>(size);
        size_t pos = 0;
        for (const std::string& t : texts) {
            uint32_t n = uint32_t(t.size());
            std::memcpy(buffer.get() + pos, &n, 4);
            std::memcpy(buffer.get() + pos + 4, t.data(), t.size());
            buffer[pos + 4 + t.size()] = '\0';
            // The view starts at the characters, 4 bytes after the entry's own start.
            views.emplace_back(buffer.get() + pos + 4, t.size());
            pos += 4 + t.size() + 1;
        }
        begin = uintptr_t(buffer.get());
        end = begin + size;
    }
    bool Holds(Str s) const { return uintptr_t(s.view().data()) >= begin && uintptr_t(s.view().data()) < end; }
};

std::vector<Str> Intern(Stored& stored) {
    std::vector<Str> out(stored.views.size());
    // Ownership of the buffer passes to the pool here, and stored.buffer is null afterwards. The
    // views must not be read later, as the pool may free the buffer.
    Str::InternStored(std::move(stored.buffer), stored.size, stored.views.data(), stored.views.size(), out.data());
    return out;
}

}  // namespace

TEST(StrPool, StoredTextsNewToThePoolStayInTheBufferAndAgreeWithInterning) {
    // These texts have to be new to the pool, which outlives a single test, so the tag mixes in
    // the address of a local.
    const std::string tag = "stored-new-" + std::to_string(uintptr_t(&tag));
    std::vector<std::string> texts = {tag + "a", "", tag + std::string("n\0ul", 4), tag + "a", "國語", tag + "b"};
    // Interned before the buffer is built, so entry 4 meets a text that already has storage
    // elsewhere.
    const Str already("國語");
    Stored stored(texts);
    std::vector<Str> out = Intern(stored);
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(out[i].view(), texts[i]) << i;
        EXPECT_EQ(out[i].handle(), Str(texts[i]).handle()) << i << ": one handle per text, however it came in";
        EXPECT_EQ(out[i].c_str()[out[i].size()], '\0') << i;
    }
    EXPECT_EQ(out[0], out[3]) << "a text twice in one buffer is one handle";
    EXPECT_TRUE(out[1].empty());
    EXPECT_EQ(out[4].handle(), already.handle());
    EXPECT_TRUE(stored.Holds(out[0]) && stored.Holds(out[2]) && stored.Holds(out[5])) << "new texts are not copied";
    EXPECT_FALSE(stored.Holds(out[4])) << "a text the pool held keeps its first storage";
}

TEST(StrPool, ABufferOfKnownTextsAddsNothingAndAMostlyKnownOneIsCopiedFrom) {
    std::vector<std::string> known;
    for (int i = 0; i < 200; ++i) known.push_back("stored-known-" + std::to_string(i));
    for (const std::string& t : known) Str{t};

    // Taken after the 200 texts are interned, so growth seen later comes from the buffers.
    const size_t count = Str::PoolCount(), bytes = Str::PoolBytes();
    Stored again(known);
    std::vector<Str> out = Intern(again);
    EXPECT_EQ(Str::PoolCount(), count);
    EXPECT_EQ(Str::PoolBytes(), bytes) << "the buffer is not kept when it brought nothing new";
    for (size_t i = 0; i < known.size(); ++i) EXPECT_EQ(out[i].view(), known[i]);

    std::vector<std::string> mostlyKnown = known;
    // 200 known texts and one new one: the count may rise by exactly 1, and that text must lie
    // outside the buffer.
    mostlyKnown.push_back("stored-one-new-text");
    Stored mixed(mostlyKnown);
    out = Intern(mixed);
    EXPECT_EQ(Str::PoolCount(), count + 1);
    EXPECT_EQ(out.back().view(), "stored-one-new-text");
    EXPECT_FALSE(mixed.Holds(out.back())) << "the one new text was copied, the buffer freed";
    EXPECT_EQ(out.back().handle(), Str("stored-one-new-text").handle());
}
