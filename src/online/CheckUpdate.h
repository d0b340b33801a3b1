#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/kit/SelectSetter.h"
#include "ui/kit/Selectable.h"
#include "app/Task.h"
#include "ui/kit/UiState.h"

namespace ktv {

class AndroidBridge;
class FocusModel;
class PlatformHost;

// The application controller's back-button stack.
// The calls CheckUpdate makes upward, wired by the composition root; an unset one does nothing.
struct CheckUpdateLink {
    std::function<void(std::function<void()>)> stackBackEvent;
    std::function<void()> popBackEvent;
};

// The update check of the Android build: reads the published version file, opens the update
// pop-up when a newer version exists (required updates cannot be closed), and downloads the
// package into the data folder for the system installer. Elsewhere the update button opens
// the beta-testing page. Main thread only.
class CheckUpdate {
public:
    // How the last check ended, for tools and views.
    enum class Decision { None, NetworkError, Unreadable, UpToDate, Optional, Required, UnknownFlag };

    // Two to four non-negative parts; a missing part is -1, lower than any present one.
    struct Version {
        std::array<int32_t, 4> parts{-1, -1, -1, -1};
        static std::optional<Version> Parse(std::string_view text);
        friend auto operator<=>(const Version&, const Version&) = default;
    };
    // "true"/"false" in any letter case, surrounding white space ignored; none otherwise.
    static std::optional<bool> ParseRequired(std::string_view text);
    // The published version file: "<latest version>,<required flag>", further fields ignored,
    // each kept as written (Parse and ParseRequired trim). None without a comma.
    struct VersionFile {
        std::string latestVersion;
        std::string requrieUpdate;
    };
    static std::optional<VersionFile> SplitVersionFile(std::string_view text);

    static constexpr const char* kApplicationVersion = "1.0.0";
    static constexpr const char* kPackageFile = "/Tunevo.apk";


    // host: asks the platform what it is and opens pages; bridge: the platform's package installer; null means the desktop (none).
    CheckUpdate(FocusModel& focus, PlatformHost& host, std::shared_ptr<AndroidBridge> bridge = nullptr);
    ~CheckUpdate();
    CheckUpdate(const CheckUpdate&) = delete;
    CheckUpdate& operator=(const CheckUpdate&) = delete;

    // The component's start: addresses and the package file from the run's settings and paths.
    void Start();

    void StartCheckUpdate();
    Task LoadTxtData(std::string url);
    void CheckVersion();
    void ClosePopUp();
    void StartDownload();
    void OpenURL();
    void OpenURL(const std::string& url);
    Task DownLoadApk();
    bool installApp(const std::string& apkPath);

    bool Running() const { return m_check.Running() || m_download.Running(); }

    UiObject updatePanel{true};
    UiObject downloadPanel{false};
    float progressImgFill = 0;
    std::string versionUrl;
    std::string applicationVersion = kApplicationVersion;  // the running build's version
    std::string currentVersion;
    std::string latestVersion;
    std::string requrieUpdate;
    std::string apkpath;
    std::string Installpath;
    UiObject newVresionAvailable{false};
    std::array<UiObject, 2> buttons{};
    Selectable requiredUpdateButton;  // first selected in the required button group
    SelectSetter setter;
    float progress = 0;
    std::string caFile;  // extra trust for hosts without a pinned key
    CheckUpdateLink links;
    Decision decision = Decision::None;

private:
    PlatformHost& m_host;
    std::shared_ptr<AndroidBridge> m_bridge;
    TaskHandle m_check;
    TaskHandle m_download;
};

const char* CheckUpdateDecisionName(CheckUpdate::Decision decision);

}  // namespace ktv
