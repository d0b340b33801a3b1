/*
 * Runs the network diagnostics panel against a simulated web API and an FTP server process, both
 * on loopback, and compares its six status lines. Start() builds the services and the panel with
 * each server up or down; Check() then starts the checks and pumps frames until they end, so
 * Start() has to come first. The link and name resolution are faked through an object the panel
 * shares with the test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/BookHolderSong.h"
#include "catalogue/SongDataManager.h"
#include "online/NetworkPanel.h"
#include "platform/Reachability.h"
#include "servers/FramePump.h"
#include "servers/OnlineRun.h"
#include "servers/OperatorSimSuite.h"
#include "servers/VsftpdProcess.h"

using namespace ktv;
using namespace ktv::test;
namespace fs = std::filesystem;

namespace {

// The platform as a test wants it: a link or none, and a name that resolves or cannot.
class FakeReachability : public Reachability {
public:
    // Both switches are read when the panel asks, so a test can change them up to the moment
    // Check() runs.
    bool online = true;
    bool resolves = true;
    bool InternetReachable() override { return online; }
    std::string HostName() override { return "ktv-box"; }
    HostAddresses ResolveHostName(const std::string& name) override {
        HostAddresses r;
        r.ok = resolves;
        if (resolves) r.addresses = {"127.0.0.1"};
        else r.error = "Cannot resolve " + name;
        return r;
    }
    std::string LocalIPv4() override { return online ? "192.168.1.20" : "0.0.0.0"; }
};

// Field order matters: Check() and the expected values fill the lines by position.
struct Lines {
    std::string lan, localIP, dns, internet, dataCenter, songDatabase;
    bool operator==(const Lines&) const = default;
};
// GoogleTest prints values through this operator, so a mismatch shows the six lines as text.
std::ostream& operator<<(std::ostream& os, const Lines& l) {
    return os << l.lan << "|" << l.localIP << "|" << l.dns << "|" << l.internet << "|" << l.dataCenter << "|"
              << l.songDatabase;
}

class Diagnostics : public OperatorSimSuite {
protected:

    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so ftp is never used while it
        // is null.
        if (std::string why = VsftpdProcess::Unavailable(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(sim->ok) << sim->error;
        fs::path root = fs::path(dir.str()) / "root";
        fs::create_directories(root / "video" / "video");
        // The song server check depends on this file: with it removed, the data center line reads
        // 無網路 even though the server is up.
        std::ofstream(root / "video" / "video" / "808279.mp4", std::ios::binary) << std::string(100000, 's');
        ftp = std::make_unique<VsftpdProcess>(root, fs::path(dir.str()) / "work");
        ASSERT_TRUE(ftp->ok) << ftp->error;
    }

    // A run whose web API and FTP hosts are the given ones; "up" means the test's servers.
    void Start(bool webUp, bool ftpUp) {
        Settings settings;
        settings.apiHost = webUp ? sim->HttpsHostPort() : "127.0.0.1:" + std::to_string(ClosedLoopbackPort());
        settings.pinnedKeys[sim->HttpsHostPort()] = sim->pin;
        settings.ftpHost = "127.0.0.1:" + std::to_string(ftpUp ? ftp->port : ClosedLoopbackPort());
        settings.ftpUser = "anonymous";
        // A distinctive value, so a search of the log can tell whether the password got into it.
        settings.ftpPassword = "a1f05c9d2e60";
        run = std::make_unique<OnlineRun>(settings);
        panel = std::make_unique<NetworkPanel>(run->s().focus, reachability);
    }

    Lines Check() {
        panel->CheckAllInternet();
        EXPECT_GE(PumpUntil(run->s(), [&] { return !panel->Checking(); }), 0);
        return {panel->lanCheck,      panel->localIPCheck,    panel->dnsCheck,
                panel->internetCheck, panel->dataCenterCheck, panel->songDatabaseCheck};
    }

    TempDir dir;
    std::unique_ptr<VsftpdProcess> ftp;
    std::shared_ptr<FakeReachability> reachability = std::make_shared<FakeReachability>();
    std::unique_ptr<OnlineRun> run;
    // Declared after run and so destroyed before it, while the services it was built with still
    // exist.
    std::unique_ptr<NetworkPanel> panel;
};


}  // namespace

TEST_F(Diagnostics, EverythingUpWithAnEmptyCatalogue) {
    Start(true, true);
    // The last line reports the catalogue rather than a server: with no songs loaded it reads 無連線
    // although everything answers.
    EXPECT_EQ(Check(), (Lines{"已連線", "已連線", "已連線", "已連線", "已連線", "無連線"}));
    bool asked = false;
    for (const auto& r : sim->Requests()) asked |= r["method"] == "GET" && r["target"] == "/";
    EXPECT_TRUE(asked) << "the internet check asks the web API host's front page";
}

TEST_F(Diagnostics, LoadedCatalogueIsUpToDate) {
    Start(true, true);
    BookHolderSong asset;
    auto song = std::make_shared<SongData>();
    song->id = "808279";
    song->add_date = "2025/2/25";
    asset.songDatas.push_back(song);
    // One loaded song is enough to turn the last line to 最新版本.
    SongDataManager::Instance()->LoadDataFromAsset(&asset);
    EXPECT_EQ(Check().songDatabase, "最新版本");
}

TEST_F(Diagnostics, FTPServerDownShowsOnlyTheSongServerLine) {
    Start(true, false);
    EXPECT_EQ(Check(), (Lines{"已連線", "已連線", "已連線", "已連線", "無網路", "無連線"}));
    // The failure may be logged, but no record may contain the password from the settings.
    for (const auto& r : run->s().log.Records()) EXPECT_EQ(r.text.find("a1f05c9d2e60"), std::string::npos) << r.text;
}

TEST_F(Diagnostics, MissingProbeFileIsNoNetwork) {
    fs::remove(fs::path(dir.str()) / "root" / "video" / "video" / "808279.mp4");
    Start(true, true);
    EXPECT_EQ(Check().dataCenter, "無網路");
}

TEST_F(Diagnostics, NetworkSwitchedOff) {
    reachability->online = false;
    Start(false, false);
    // The fake would still resolve names here, yet the dns line reads 無網路 too: a missing link is
    // enough to decide it.
    EXPECT_EQ(Check(), (Lines{"無網路", "無網路", "無網路", "無網路", "無網路", "無連線"}));
}

TEST_F(Diagnostics, FailedNameResolutionStopsTheChecksAfterIt) {
    reachability->resolves = false;
    Start(true, true);
    // A marker text shows whether a failed resolution writes to its line. It does not, and the
    // three lines after it are empty because the checks stop there.
    panel->dnsCheck = "earlier";
    Lines lines = Check();
    EXPECT_EQ(lines.lan, "已連線");
    EXPECT_EQ(lines.dns, "earlier");
    EXPECT_EQ(lines.internet, "");
    EXPECT_EQ(lines.dataCenter, "");
    EXPECT_EQ(lines.songDatabase, "");
}

TEST_F(Diagnostics, WebErrorStatusIsNoNetwork) {
    Start(true, true);
    sim->Control("mode=500");
    Lines lines = Check();
    // The simulator is shared and SetUp does not reset its mode in this suite, so it is put back
    // for the next test. Check() uses only EXPECT, so this line is reached even when the pumping
    // times out.
    sim->Control("mode=normal");
    EXPECT_EQ(lines.internet, "無網路");
}
