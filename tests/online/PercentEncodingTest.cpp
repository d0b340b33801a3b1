#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "online/web/PercentEncoding.h"

using namespace ktv;

namespace {

// What each named set makes of the same inputs: the peers (the member API's forms, the
// picture server's file names, the video front-end's queries) each expect one of them.
TEST(PercentEncodingTest, EachSetKeepsItsOwnCharacters) {
    struct Row {
        const char* name;
        PercentSet set;
        std::string in;
        std::string out;
    };
    const std::string mixed = "a b~*!()'_-.";
    std::vector<Row> rows = {
        {"unreserved", PercentSets::kUnreserved, mixed, "a%20b~%2A%21%28%29%27_-."},
        {"unreserved, space as plus", PercentSets::kUnreservedSpacePlus, mixed, "a+b~%2A%21%28%29%27_-."},
        {"form", PercentSets::kForm, mixed, "a+b%7E*%21%28%29%27_-."},
        {"url-encode names", PercentSets::kUrlEncode, mixed, "a+b%7E*!()%27_-."},
        {"UTF-8 bytes, upper-case hex", PercentSets::kForm, "周杰倫", "%E5%91%A8%E6%9D%B0%E5%80%AB"},
        {"reserved delimiters", PercentSets::kUnreserved, "a/b?c=d&e#f%", "a%2Fb%3Fc%3Dd%26e%23f%25"},
        {"NUL is encoded, not kept", PercentSets::kUnreserved, std::string("a\0b", 3), "a%00b"},
        {"empty", PercentSets::kForm, "", ""},
    };
    for (auto& r : rows) EXPECT_EQ(PercentEncode(r.in, r.set), r.out) << r.name;
}

}  // namespace
