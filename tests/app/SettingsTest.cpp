/*
 * Settings reach the program either as text through ParseSettings, which also takes a name to put
 * in messages, or from a path through LoadSettingsFile. Both return a result whose settings is
 * empty on failure, with the reason in error; the file route can also fill warning beside usable
 * settings. The tests go from built-in defaults, through a text that sets many keys, to rejected
 * texts and lastly to file permissions, the one case that writes to disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/Settings.h"

using namespace ktv;

TEST(Settings, DefaultsWhenTheFileIsMissing) {
    // A file that is not there counts as success, so settings must be present and hold the
    // defaults.
    auto r = LoadSettingsFile("/nonexistent/dir/ktv.toml");
    ASSERT_TRUE(r.settings) << r.error;
    EXPECT_EQ(r.settings->ftpUser, "brellinco");
    EXPECT_EQ(r.settings->ftpPassword, "");
    // The two default ports must differ, since equal ports are rejected. That is why the "same
    // ports" row further down needs to set just one of them: 7778 collides with the default
    // discovery port.
    EXPECT_EQ(r.settings->transportPort, 7777);
    EXPECT_EQ(r.settings->discoveryPort, 7778);
    EXPECT_EQ(r.settings->broadcastAddress, "255.255.255.255");
    EXPECT_EQ(r.settings->role, "tv");
}

TEST(Settings, ReadsEverySection) {
    auto r = ParseSettings(R"(
[web]
api_host = "api.example.test"
[tls]
pinned = { "api.example.test:8443" = "3082010A0282" }
[content]
cdn_host = "cdn.test"
ftp_host = "ftp.test"
ftp_user = "op"
ftp_password = "pw"
[video]
search_host = "s.test"
extend_instance_url = "http://x.test/i.txt"
registry_host = "r.test"
service_host = "v.test"
[update]
version_url = "http://u.test/v.txt"
home_page = "http://h.test"
beta_page = "http://b.test"
[lan]
transport_port = 9000
discovery_port = 9001
broadcast_address = "10.77.0.255"
enabled = false
listen_address = "127.0.0.1"
max_connections = 8
[web_remote]
enabled = false
port = 9090
[device]
role = "phone"
serial_port = "/dev/ttyUSB0"
[paths]
data_dir = "/tmp/d"
assets_dir = "/tmp/a"
)",
                           "test.toml");
    ASSERT_TRUE(r.settings) << r.error;
    const Settings& s = *r.settings;
    EXPECT_EQ(s.apiHost, "api.example.test");
    // Pins are found by the exact text used as the key, port included. The same host without
    // ":8443" finds nothing.
    EXPECT_EQ(s.PinnedKeyFor("api.example.test:8443").value_or(""), "3082010A0282");
    EXPECT_FALSE(s.PinnedKeyFor("api.example.test"));
    EXPECT_EQ(s.cdnHost, "cdn.test");
    EXPECT_EQ(s.ftpUser, "op");
    EXPECT_EQ(s.ftpPassword, "pw");
    EXPECT_EQ(s.extendInstanceUrl, "http://x.test/i.txt");
    EXPECT_EQ(s.serviceHost, "v.test");
    EXPECT_EQ(s.betaPage, "http://b.test");
    EXPECT_EQ(s.transportPort, 9000);
    EXPECT_EQ(s.broadcastAddress, "10.77.0.255");
    EXPECT_FALSE(s.lanEnabled);
    EXPECT_EQ(s.listenAddress, "127.0.0.1");
    EXPECT_EQ(s.maxConnections, 8u);
    EXPECT_FALSE(s.webRemoteEnabled);
    EXPECT_EQ(s.webRemotePort, 9090);
    EXPECT_EQ(s.role, "phone");
    EXPECT_EQ(s.serialPort, "/dev/ttyUSB0");
    EXPECT_EQ(s.dataDir, "/tmp/d");
}

TEST(Settings, MalformedFilesNameTheLine) {
    struct Row {
        const char* name;
        const char* text;
        const char* expectInError;
    };
    std::vector<Row> rows = {
        {"syntax", "[web]\napi_host = \n", "t.toml:2:"},
        {"unknown section", "[webb]\napi_host = \"x\"\n", "t.toml:1:"},
        {"unknown key", "[web]\n\napi_hots = \"x\"\n", "t.toml:3:"},
        {"wrong type", "[lan]\ntransport_port = \"7777\"\n", "t.toml:2:"},
        {"port range", "[lan]\ndiscovery_port = 70000\n", "discovery_port"},
        {"same ports", "[lan]\ntransport_port = 7778\n", "must differ"},
        {"lan enabled not a bool", "[lan]\nenabled = 1\n", "true or false"},
        {"no connections allowed", "[lan]\nmax_connections = 0\n", "max_connections"},
        {"web remote port range", "[web_remote]\nport = 0\n", "t.toml:2:"},
        {"bad role", "[device]\nrole = \"fridge\"\n", "t.toml:2:"},
        {"pinned key not hex", "[tls]\npinned = { \"h\" = \"xyz\" }\n", "upper-case hexadecimal"},
        {"pinned key lower case", "[tls]\npinned = { \"h\" = \"ab\" }\n", "upper-case hexadecimal"},
    };
    for (auto& r : rows) {
        auto res = ParseSettings(r.text, "t.toml");
        // Both checks are non-fatal, so one failing row does not hide the rows after it.
        EXPECT_FALSE(res.settings) << r.name;
        EXPECT_NE(res.error.find(r.expectInError), std::string::npos) << r.name << ": " << res.error;
    }
}

TEST(Settings, APasswordInAFileOthersMayReadIsAcceptedWithAWarning) {
    std::string dir = testing::TempDir() + "/ktv-settings-perms";
    std::filesystem::create_directories(dir);
    struct Row {
        const char* name;
        const char* text;
        std::filesystem::perms mode;
        bool warned;
    };
    using P = std::filesystem::perms;
    // Mode 0644 lets group and others read, 0640 the group, 0600 neither. The last row has an open
    // mode but no password, so the mode alone must not warn.
    for (const Row& row : {Row{"password, everyone reads", "[content]\nftp_password = \"x\"\n", P(0644), true},
                           Row{"password, group reads", "[content]\nftp_password = \"x\"\n", P(0640), true},
                           Row{"password, owner only", "[content]\nftp_password = \"x\"\n", P(0600), false},
                           Row{"no password, everyone reads", "[content]\nftp_user = \"op\"\n", P(0644), false}}) {
        SCOPED_TRACE(row.name);
        std::string path = dir + "/ktv.toml";
        // The temporary stream closes at the end of this statement, so the text is on file before
        // the load. Each row overwrites the same path, which works because the modes used all
        // leave the owner write access.
        std::ofstream(path) << row.text;
        std::filesystem::permissions(path, row.mode);
        auto r = LoadSettingsFile(path);
        ASSERT_TRUE(r.settings) << r.error;
        // A warning never blocks loading: settings were already required above, whichever way this
        // goes.
        if (row.warned) {
            EXPECT_EQ(r.warning, path + " holds ftp_password and other users of this device may read it: make it "
                                        "readable by its owner only (chmod 600 " + path + ")");
        } else {
            EXPECT_EQ(r.warning, "");
        }
    }
    std::filesystem::remove_all(dir);
}
