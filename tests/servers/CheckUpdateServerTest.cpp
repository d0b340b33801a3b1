#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/RecordingPlatform.h"
#include "online/CheckUpdate.h"
#include "servers/WebApiRun.h"
#include "singing/GameManager.h"

using namespace ktv;
using namespace ktv::test;
namespace fs = std::filesystem;

namespace {

std::string QueryValue(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

// The deterministic package bytes operator-sim serves.
unsigned char BlobByte(size_t i) { return static_cast<unsigned char>((i * 7 + 13 + (i >> 8)) & 0xFF); }

constexpr size_t kPackageBytes = 300000;

}  // namespace

class CheckUpdateServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.ok) << sim.error;
        Settings settings = WebApiRun::PinnedSettings(sim);
        settings.versionUrl = sim.Https("/Rondel_App/version.txt");
        settings.homePage = "https://home.invalid/";
        settings.betaPage = "https://beta.invalid/invite";
        run = std::make_unique<WebApiRun>(settings, "", bridge);
        run->host->android = true;
        run->s().Start();
        ASSERT_GE(run->Settle(), 0);
    }
    Services& s() { return run->s(); }
    CheckUpdate& check() { return *s().checkUpdate; }
    int SettleCheck() {
        return PumpUntil(s(), [this] { return !check().Running() && s().webApiManager->RunningTasks() == 0; });
    }

    OperatorSimProcess sim{{"--package-bytes", std::to_string(kPackageBytes)}};
    std::shared_ptr<RecordingAndroidBridge> bridge = std::make_shared<RecordingAndroidBridge>();
    std::unique_ptr<WebApiRun> run;
};

TEST_F(CheckUpdateServer, DecisionsOfTheVersionFile) {
    using D = CheckUpdate::Decision;
    struct Row {
        const char* running;
        const char* file;
        D decision;
        bool popUp;
        bool optionalButtons;
        bool requiredButtons;
        size_t backEntries;
    };
    const std::vector<Row> rows = {
        {"1.2.3", "1.2.3,false", D::UpToDate, false, false, false, 0},
        {"1.2.9", "1.3,TRUE", D::Required, true, false, true, 0},
        {"1.2.9", "1.3,false", D::Optional, true, true, false, 1},
        {"1.2", "1.2.0,false", D::Optional, true, true, false, 1},
        {"1.3.0", "1.2.9,true", D::UpToDate, false, false, false, 0},
        {"1.0", " 2.0 ,  True \n,ignored", D::Required, true, false, true, 0},
        {"1.0", "2.0", D::Unreadable, false, false, false, 0},
        {"1.0", "2.x,true", D::Unreadable, false, false, false, 0},
        {"bad", "2.0,true", D::Unreadable, false, false, false, 0},
        {"1.0", "2.0,maybe", D::UnknownFlag, true, false, false, 0},
    };
    GameManager& gm = *GameManager::Instance();
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.running) + " vs \"" + r.file + "\"");
        ASSERT_TRUE(sim.Control("version=" + QueryValue(r.file)).is_object());
        check().newVresionAvailable.SetActive(false);
        check().buttons = {};
        gm.BackbuttonStack.clear();
        check().applicationVersion = r.running;
        check().StartCheckUpdate();
        ASSERT_GE(SettleCheck(), 0);
        EXPECT_EQ(check().decision, r.decision);
        EXPECT_EQ(check().newVresionAvailable.activeSelf(), r.popUp);
        EXPECT_EQ(check().buttons[0].activeSelf(), r.optionalButtons);
        EXPECT_EQ(check().buttons[1].activeSelf(), r.requiredButtons);
        EXPECT_EQ(gm.BackbuttonStack.size(), r.backEntries);
    }
}

TEST_F(CheckUpdateServer, BackClosesOnlyTheOptionalPopUp) {
    GameManager& gm = *GameManager::Instance();
    ASSERT_TRUE(sim.Control("version=" + QueryValue("1.3,TRUE")).is_object());
    check().applicationVersion = "1.2.9";
    check().StartCheckUpdate();
    ASSERT_GE(SettleCheck(), 0);
    ASSERT_TRUE(check().newVresionAvailable.activeSelf());
    EXPECT_TRUE(s().log.Contains("currenVersion ; 1.2.9"));
    EXPECT_TRUE(s().log.Contains("latestVersion ; 1.3"));
    EXPECT_EQ(s().focus.CurrentSelected(), &check().requiredUpdateButton);
    gm.BackButtonClick();
    EXPECT_TRUE(check().newVresionAvailable.activeSelf());

    gm.clickedBefore = false;
    check().newVresionAvailable.SetActive(false);
    ASSERT_TRUE(sim.Control("version=" + QueryValue("1.3,false")).is_object());
    check().StartCheckUpdate();
    ASSERT_GE(SettleCheck(), 0);
    ASSERT_TRUE(check().newVresionAvailable.activeSelf());
    gm.BackButtonClick();
    EXPECT_FALSE(check().newVresionAvailable.activeSelf());
    EXPECT_TRUE(gm.BackbuttonStack.empty());
}

TEST_F(CheckUpdateServer, UnreachableVersionFileShowsTheNetworkError) {
    ASSERT_TRUE(sim.Control("mode=500&scope=/Rondel_App/version.txt").is_object());
    check().StartCheckUpdate();
    ASSERT_GE(SettleCheck(), 0);
    EXPECT_EQ(check().decision, CheckUpdate::Decision::NetworkError);
    EXPECT_TRUE(s().log.Contains("c8 "));
    EXPECT_EQ(s().toast.Text(), WebApiManager::kNetworkErrorToast);
    EXPECT_FALSE(check().newVresionAvailable.activeSelf());
}

TEST_F(CheckUpdateServer, NothingIsCheckedOffAndroid) {
    run->host->android = false;
    check().StartCheckUpdate();
    EXPECT_FALSE(check().Running());
    ASSERT_GE(SettleCheck(), 0);
    EXPECT_EQ(check().decision, CheckUpdate::Decision::None);
}

TEST_F(CheckUpdateServer, PackageIsDownloadedWholeAndHandedToTheInstaller) {
    check().StartDownload();
    EXPECT_FALSE(check().updatePanel.activeSelf());
    EXPECT_TRUE(check().downloadPanel.activeSelf());
    ASSERT_GE(SettleCheck(), 0);
    EXPECT_FLOAT_EQ(check().progress, 1.0f);
    EXPECT_FLOAT_EQ(check().progressImgFill, 1.0f);
    EXPECT_TRUE(s().log.Contains("下载完成"));
    EXPECT_TRUE(s().log.Contains("Success"));
    EXPECT_EQ(check().Installpath, s().paths.persistentDataPath + "/Tunevo.apk");
    EXPECT_EQ(bridge->installed, std::vector<std::string>{check().Installpath});
    std::ifstream in(check().Installpath, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(bytes.size(), kPackageBytes);
    for (size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(static_cast<unsigned char>(bytes[i]), BlobByte(i)) << "byte " << i;
}

TEST_F(CheckUpdateServer, FailedDownloadWritesNothingAndInstallsNothing) {
    ASSERT_TRUE(sim.Control("mode=500&scope=/Rondel_App/achive/").is_object());
    check().StartDownload();
    ASSERT_GE(SettleCheck(), 0);
    EXPECT_FALSE(fs::exists(check().Installpath));
    EXPECT_TRUE(bridge->installed.empty());
    EXPECT_FALSE(s().log.Contains("下载完成"));
    EXPECT_TRUE(check().downloadPanel.activeSelf());
}

TEST_F(CheckUpdateServer, RefusedInstallOnlyLogs) {
    bridge->accept = false;
    check().StartDownload();
    ASSERT_GE(SettleCheck(), 0);
    EXPECT_EQ(bridge->installed.size(), 1u);
    EXPECT_FALSE(s().log.Contains("Success"));
    EXPECT_TRUE(s().log.Contains("Package install refused: " + check().Installpath));
    EXPECT_EQ(s().toast.ShownCount(), 0u);
}

TEST_F(CheckUpdateServer, BrowserPagesOffAndroid) {
    GameManager& gm = *GameManager::Instance();
    run->host->android = false;
    check().StartDownload();
    EXPECT_FALSE(check().Running());
    EXPECT_EQ(run->host->openedUrls, std::vector<std::string>{"https://beta.invalid/invite"});
    EXPECT_TRUE(check().updatePanel.activeSelf());

    check().newVresionAvailable.SetActive(true);
    gm.StackBackEvent([] {});
    check().OpenURL();
    EXPECT_EQ(run->host->openedUrls.back(), "https://home.invalid/");
    EXPECT_FALSE(check().newVresionAvailable.activeSelf());
    EXPECT_TRUE(gm.BackbuttonStack.empty());
}
