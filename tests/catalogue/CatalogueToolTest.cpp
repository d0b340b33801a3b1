/*
 * Starts the command-line tool as a child process and checks what its caller sees: the exit
 * status, the JSON lines on stdout and the messages on stderr. The fixture first writes a
 * three-song asset to a temporary directory; a test then runs the tool through the shell on that
 * path and parses the lines that come back. The parameterized cases compare one key from each
 * line, and the failure tests use wrong arguments, absent files and cut copies of the asset.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "CatalogueTestData.h"
#include "catalogue/CatalogueAsset.h"
#include "catalogue/CatalogueImage.h"
#include "support/TestServices.h"

namespace ktv {
namespace {

using test::MakeSong;

struct ToolRun {
    int status = -1;
    std::vector<std::string> lines;
    std::string err;
};

// Makes one shell word in single quotes. A quote inside closes the string, adds an escaped quote
// and opens it again, so it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string q(1, '\'');
    for (char c : s) {
        if (c == '\'') q.append("'\\''");
        else q.push_back(c);
    }
    q.push_back('\'');
    return q;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class CatalogueToolTest : public testing::Test {
protected:
    void SetUp() override {
        asset = dir.str() + "/songs.asset";
        // Dates and request counts give three different orders: catalogue order 101, 102, 103;
        // newest first 102, 103, 101; most requested first 102, 101, 103. A query sorted by the
        // wrong key therefore shows up as a wrong id list.
        BookHolderSong songs = test::MakeAsset({
            MakeSong({{"id", "101"}, {"title", "愛你"}, {"singer", "王心凌"}, {"language", "國語"}, {"sex", "女歌星"},
                      {"title_pinyin_first_char", "an"}, {"singer_pinyin_first_char", "wxl"}, {"add_date", "2020/1/1"},
                      {"request_count", "5"}}),
            MakeSong({{"id", "102"}, {"title", "Yesterday"}, {"singer", "Beatles"}, {"language", "英語"}, {"sex", "團體"},
                      {"title_pinyin_first_char", "y"}, {"singer_pinyin_first_char", "b"}, {"add_date", "2024/3/1"},
                      {"request_count", "9"}}),
            MakeSong({{"id", "103"}, {"title", "愛情"}, {"singer", "王心凌"}, {"language", "國語"}, {"sex", "女歌星"},
                      {"title_pinyin_first_char", "aq"}, {"singer_pinyin_first_char", "wxl"}, {"add_date", "2022/6/1"},
                      {"request_count", "1"}}),
        });
        ASSERT_TRUE(WriteCatalogueAsset(asset, songs, nullptr));
    }

    // Sends both streams to files and reads them once the shell has returned. Later runs in a test
    // can reuse the two files because the redirection truncates them.
    ToolRun Run(const std::vector<std::string>& args) {
        std::string cmd = Quote(KTV_TOOL_PATH);
        for (const std::string& a : args) cmd.append(" ").append(Quote(a));
        std::string out = dir.str() + "/out.txt", err = dir.str() + "/err.txt";
        cmd.append(" >").append(Quote(out)).append(" 2>").append(Quote(err));
        int raw = std::system(cmd.c_str());
        ToolRun r;
        // std::system returns a wait status, not the exit code, so the code has to be extracted;
        // an abnormal end leaves -1, which matches no expected status.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        std::istringstream lines(Slurp(out));
        for (std::string line; std::getline(lines, line);) r.lines.push_back(line);
        r.err = Slurp(err);
        return r;
    }

    // Strings lose their JSON quotes and other values stay JSON text, so a sortType of 1 compares
    // as "1". A line that is not JSON throws and fails the test.
    std::vector<std::string> Field(const ToolRun& r, const char* name) {
        std::vector<std::string> out;
        for (const std::string& line : r.lines) {
            auto j = nlohmann::json::parse(line);
            out.push_back(j[name].is_string() ? j[name].get<std::string>() : j[name].dump());
        }
        return out;
    }

    test::TempDir dir;
    std::string asset;
};

TEST_F(CatalogueToolTest, SummaryLine) {
    ToolRun r = Run({"catalogue", asset});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 1u);
    // ordered_json keeps the keys as printed; the default json type would sort them and hide the
    // order of the language counts.
    auto j = nlohmann::ordered_json::parse(r.lines[0]);
    EXPECT_EQ(j["songs"], 3);
    EXPECT_EQ(j["first"], "101");
    EXPECT_EQ(j["last"], "103");
    EXPECT_EQ(j["languages"].dump(), R"({"國語":2,"英語":1})");
}

struct QueryCase {
    const char* name;
    std::vector<std::string> args;
    const char* field;
    std::vector<std::string> values;
};

void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class CatalogueToolQuery : public CatalogueToolTest, public testing::WithParamInterface<QueryCase> {};

TEST_P(CatalogueToolQuery, PrintsOneLinePerEntry) {
    const QueryCase& c = GetParam();
    std::vector<std::string> args = {"query", asset};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Field(r, c.field), c.values);
}

// Search text A matches the initials an and aq regardless of case, but not y. sort:0 puts song 103
// of 2022 before 101 of 2020. The value in sort:1:國:語 has a colon of its own and matches no
// language, which counts as success with no lines, not as a bad kind.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CatalogueToolQuery,
    testing::Values(QueryCase{"Search", {"search", "A"}, "id", {"101", "103"}},
                    QueryCase{"SearchWithoutText", {"search"}, "id", {"101", "102", "103"}},
                    QueryCase{"Singers", {"singers", "w"}, "targetValue", {"王心凌"}},
                    QueryCase{"Full", {"full", "愛"}, "id", {"101", "103"}},
                    QueryCase{"All", {"all"}, "id", {"102", "103", "101"}},
                    QueryCase{"New", {"new"}, "id", {"102", "103", "101"}},
                    QueryCase{"NewRank", {"newrank"}, "id", {"102", "103", "101"}},
                    QueryCase{"Hot", {"hot"}, "id", {"102", "101", "103"}},
                    QueryCase{"SortBySinger", {"sort:0:王心凌"}, "id", {"103", "101"}},
                    QueryCase{"SortValueWithColon", {"sort:1:國:語"}, "id", {}},
                    QueryCase{"Categories", {"categories:1"}, "targetValue", {"國語", "英語"}},
                    QueryCase{"CategoryKindAsInt", {"categories:1"}, "sortType", {"1", "1"}},
                    QueryCase{"SingerList", {"singer-list"}, "targetValue", {"王心凌", "Beatles"}},
                    QueryCase{"SingerListOfSex", {"singer-list:團體"}, "targetValue", {"Beatles"}},
                    QueryCase{"SongLineIsTheTextForm", {"search", "y"}, "title", {"Yesterday"}}),
    [](const testing::TestParamInfo<QueryCase>& info) { return std::string(info.param.name); });

// Status 2 stands for a wrong command line, status 1 for a file that cannot be opened; stdout
// stays empty in both.
TEST_F(CatalogueToolTest, BadKindsAndFilesFail) {
    struct Bad {
        std::vector<std::string> args;
        int status;
        const char* mentions;
    };
    std::vector<Bad> cases = {
        {{"query", asset, "popular"}, 2, "unknown kind"},
        {{"query", asset, "sort:x:1"}, 2, "sort:<type>:<value>"},
        {{"query", asset, "sort:1"}, 2, "sort:<type>:<value>"},
        {{"query", asset, "categories:"}, 2, "bad sort type"},
        {{"query", asset}, 2, "usage"},
        {{"catalogue"}, 2, "usage"},
        {{"catalogue", dir.str() + "/missing.asset"}, 1, "cannot open"},
        {{"query", dir.str() + "/missing.asset", "all"}, 1, "cannot open"},
    };
    for (const Bad& b : cases) {
        ToolRun r = Run(b.args);
        EXPECT_EQ(r.status, b.status) << b.args.back();
        EXPECT_NE(r.err.find(b.mentions), std::string::npos) << b.args.back() << ": " << r.err;
        EXPECT_TRUE(r.lines.empty());
    }
}

TEST_F(CatalogueToolTest, DamagedAssetPrintsWhatLoadedAndFails) {
    // Cut at the end (the records are whole) and cut inside the records (none passes).
    std::string bytes = Slurp(asset);
    // The section table comes from the intact bytes, before the loop overwrites the file, so that
    // a cut can be placed inside the records.
    auto sections = CatalogueAssetSections(bytes);
    ASSERT_TRUE(sections.has_value());
    const auto& records = (*sections)[kSecRecords];
    struct Case {
        size_t keep;
        int songs;
    };
    for (Case c : {Case{bytes.size() - 1, 3}, Case{size_t(records.offset + records.size / 2), 0}}) {
        // Writes from the intact copy in memory, so the second cut does not build on the first.
        // The temporary stream closes at the end of the statement, which flushes the bytes before
        // the tool opens the file.
        std::ofstream(asset, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(c.keep));
        ToolRun r = Run({"catalogue", asset});
        // Damage gives status 1 but still one summary line: 3 songs when just the last byte is
        // gone, 0 when the records stop halfway.
        EXPECT_EQ(r.status, 1) << c.keep;
        EXPECT_NE(r.err.find("truncated"), std::string::npos) << r.err;
        ASSERT_EQ(r.lines.size(), 1u);
        EXPECT_EQ(nlohmann::json::parse(r.lines[0])["songs"], c.songs) << c.keep;
    }
}

}  // namespace
}  // namespace ktv
