/*
 * Runs ktvtool as a separate process against operator-sim and checks its exit status, its standard
 * output and the files it leaves. The fixture writes a config file that points the tool at the
 * server's HTTPS port with its key pinned, and at data and asset folders inside a temporary one.
 * Each test passes that config on the command line and changes the server's answers between runs.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/RunCommand.h"
#include "servers/OperatorSimProcess.h"
#include "support/TestFiles.h"
#include "support/TestServices.h"

using namespace ktv::test;
namespace fs = std::filesystem;

namespace {

using ToolResult = CommandResult;

// ktvtool with the given arguments (already shell-safe) and standard input from a file; its
// log lines go to dir/stderr.txt. env: "NAME=value " assignments put before the command.
ToolResult RunTool(const std::string& args, const std::string& input, const fs::path& dir,
                   const std::string& env = "") {
    // Both files have fixed names, so each run in the same folder replaces the input and the log
    // of the one before. Read stderr.txt before starting another run.
    fs::path in = dir / "stdin.txt";
    std::ofstream(in, std::ios::binary) << input;
    // Standard error goes to its own file, which keeps log lines out of the output that the tests
    // compare exactly.
    return RunKtvTool(args, "< " + ShellQuote(in.string()) + " 2>" + ShellQuote((dir / "stderr.txt").string()), env);
}

}  // namespace

// The config is written in SetUp and not kept as a fixed file, because the port and the pin come
// from the server that was just started.
class WebApiTool : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.ok) << sim.error;
        config = dir.path() / "ktv.toml";
        std::ofstream(config) << "[web]\napi_host = \"" << sim.HttpsHostPort() << "\"\n"
                              << "[tls]\npinned = { \"" << sim.HttpsHostPort() << "\" = \"" << sim.pin << "\" }\n"
                              << "[update]\nversion_url = \"" << sim.Https("/Rondel_App/version.txt") << "\"\n"
                              << "[paths]\ndata_dir = \"" << (dir.path() / "data").string() << "\"\n"
                              << "assets_dir = \"" << (dir.path() / "assets").string() << "\"\n";
    }
    // The trailing space separates the option from the command that callers append.
    std::string Config() const { return "--config '" + config.string() + "' "; }

    TempDir dir;
    fs::path config;
    OperatorSimProcess sim;
};

// The line break after the password must not count as part of it, or the first login would be
// refused. A refusal and a failed request both exit with 1, so only the printed text tells them
// apart.
TEST_F(WebApiTool, LoginReadsThePasswordFromStandardInput) {
    ToolResult ok = RunTool(Config() + "login 0987654321", "歌唱123\n", dir.path());
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "登入成功\nmember: 林美美 (0987654321)\n");
    EXPECT_TRUE(fs::exists(dir.path() / "data" / "Login.fun"));

    ToolResult refused = RunTool(Config() + "login 0987654321", "wrong\n", dir.path());
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "帳號或密碼錯誤\n");

    ASSERT_TRUE(sim.Control("mode=500").is_object());
    ToolResult down = RunTool(Config() + "login 0987654321", "歌唱123\n", dir.path());
    EXPECT_EQ(down.status, 1);
    EXPECT_EQ(down.out, "網路連線發生問題，請確認連線狀況\n");
}

// libcurl is opened at the first request: without it a login fails as when the network is
// down, sends nothing and says why in the log.
TEST_F(WebApiTool, LoginWithoutLibcurlFailsAsANetworkProblem) {
    ToolResult r = RunTool(Config() + "login 0987654321", "歌唱123\n", dir.path(),
                           "KTV_LIBCURL=/nonexistent/libcurl.so.4 ");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "網路連線發生問題，請確認連線狀況\n");
    EXPECT_FALSE(fs::exists(dir.path() / "data" / "Login.fun"));
    EXPECT_EQ(sim.Requests(), nlohmann::json::array());
    const std::string log = ReadFile(dir.path() / "stderr.txt");
    EXPECT_NE(log.find("Web: libcurl could not be opened, no request can be made: /nonexistent/libcurl.so.4"),
              std::string::npos)
        << log;
}

TEST_F(WebApiTool, CheckUpdatePrintsTheDecision) {
    struct Row {
        const char* file;
        const char* current;
        int status;
        std::string out;
    };
    // Any version that can be read exits with 0, whatever the decision. The flag is read without
    // regard to case, "1.2.0" counts as an update over "1.2", and a flag that is neither true nor
    // false gets a decision of its own.
    const std::vector<Row> rows = {
        {"1.3.0,false", "1.3.0", 0, "up-to-date 1.3.0 (latest 1.3.0)\n"},
        {"1.3.0,false", "1.2.9", 0, "optional-update 1.3.0 (running 1.2.9)\n"},
        {"1.3,TRUE", "1.2.9", 0, "required-update 1.3 (running 1.2.9)\n"},
        {"1.2.0,false", "1.2", 0, "optional-update 1.2.0 (running 1.2)\n"},
        {"2.0,maybe", "1.0", 0, "update-unknown-flag 2.0 (running 1.0, required flag \"maybe\")\n"},
        {"garbage", "1.0", 1, "unreadable\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        std::string query = r.file;
        // The version travels inside a query string, so its comma is escaped: "1.3.0,false"
        // becomes "1.3.0%2Cfalse". The text grows during the loop, which works because the size is
        // read again on each pass and the inserted text holds no comma.
        for (size_t i = 0; i < query.size(); ++i)
            if (query[i] == ',') query.replace(i, 1, "%2C");
        ASSERT_TRUE(sim.Control("version=" + query).is_object());
        ToolResult result = RunTool(Config() + "check-update --current " + r.current, "", dir.path());
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(result.out, r.out);
    }
    ASSERT_TRUE(sim.Control("mode=500").is_object());
    ToolResult down = RunTool(Config() + "check-update --current 1.0", "", dir.path());
    EXPECT_EQ(down.status, 1);
    EXPECT_EQ(down.out, "network-error 網路連線發生問題，請確認連線狀況\n");
}
