/*
 * Runs the command line tool against a simulated operator server and judges it by exit status,
 * printed lines and the requests the server received. SetUp writes a configuration that points the
 * tool at the server, and every command is given that file. The server belongs to the test object,
 * so each test starts with a new one and needs no reset.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunCommand.h"
#include "servers/OperatorSimProcess.h"
#include "support/TestServices.h"

using namespace ktv::test;
namespace fs = std::filesystem;

namespace {

struct ToolResult {
    int status = -1;
    std::vector<std::string> lines;
};

ToolResult RunTool(const std::string& args) {
    CommandResult run = RunKtvTool(args);
    return {run.status, run.Lines()};
}

class OnlineContentTool : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.ok) << sim.error;
        config = dir.path() / "ktv.toml";
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before a command reads it.
        std::ofstream(config) << "[video]\nsearch_host = \"" << sim.HttpsHostPort() << "\"\n"
                              << "extend_instance_url = \"" << sim.Https("/instance.txt") << "\"\n"
                              << "[tls]\npinned = { \"" << sim.HttpsHostPort() << "\" = \"" << sim.pin << "\" }\n"
                              << "[paths]\ndata_dir = \"" << (dir.path() / "data").string() << "\"\n"
                              << "assets_dir = \"" << (dir.path() / "assets").string() << "\"\n";
    }
    // Goes in front of the command name. The quotes keep a path with spaces together, and the
    // trailing space separates what is appended.
    std::string Config() const { return "--config '" + config.string() + "' "; }

    TempDir dir;
    fs::path config;
    OperatorSimProcess sim;
};

}  // namespace

TEST_F(OnlineContentTool, SearchPrintsTheResultSongsAsTextForms) {
    ToolResult r = RunTool(Config() + "search-online '晴天 & 雨天' --toggle music --toggle dj --date 1");
    ASSERT_EQ(r.status, 0);
    ASSERT_FALSE(r.lines.empty());
    for (const auto& line : r.lines) {
        // With exceptions off, text that is not JSON gives a discarded value, which fails
        // is_object() and gets the line printed.
        auto song = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(song.is_object()) << line;
        EXPECT_EQ(song["isYoutube"], true);
        EXPECT_FALSE(song["id"].get<std::string>().empty());
    }
    EXPECT_EQ(nlohmann::json::parse(r.lines[0])["id"], "dQ22Regular");
    std::string query;
    // Keeps the last search request, which is why page=2 is expected below.
    for (const auto& req : sim.Requests())
        if (req["path"] == "/api/v1/search") query = req["query"];
    // The keyword's "&" arrives as %26, the two toggles add their words after it, and date 1 is
    // sent as "week".
    EXPECT_EQ(query.rfind("q=%E6%99%B4%E5%A4%A9%20%26%20%E9%9B%A8%E5%A4%A9%20official%20music%20DJ&type=video&page=2&"
                          "sort=relevance&date=week&",
                          0),
              0u)
        << query;
}

TEST_F(OnlineContentTool, SearchFailureExitsNonZero) {
    sim.Control("mode=500&scope=/api/v1/search");
    ToolResult r = RunTool(Config() + "search-online x");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.lines.empty());
    // An unknown toggle name gives 2, which sets a wrong command apart from a search that failed,
    // even while the server still answers 500.
    EXPECT_EQ(RunTool(Config() + "search-online x --toggle karaoke").status, 2);
}

TEST_F(OnlineContentTool, ResolvePrintsTheAnnouncedAddress) {
    ToolResult r = RunTool(Config() + "resolve dQ22Adaptiv");
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0].rfind(sim.Stream("/videoplayback?id=dQ22Adaptiv&itag=22&"), 0), 0u) << r.lines[0];
    // With the direct stream refused, the same video and itag are printed under the HTTP port
    // instead of the stream port. Without the proxy no address is left, so the tool prints nothing
    // and fails.
    sim.Control("mode=stream-403");
    ToolResult proxied = RunTool(Config() + "resolve dQ22Adaptiv");
    ASSERT_EQ(proxied.status, 0);
    EXPECT_EQ(proxied.lines.at(0).rfind(sim.Http("/videoplayback?id=dQ22Adaptiv&itag=22&"), 0), 0u);
    ToolResult never = RunTool(Config() + "resolve dQ22Adaptiv --proxy never");
    EXPECT_EQ(never.status, 1);
    EXPECT_TRUE(never.lines.empty());
}
