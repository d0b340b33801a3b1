/*
 * Compares the running version with a published one and, on Android, downloads and installs the
 * newer package. Start fills in the addresses and the install path, so it has to run before a
 * check or a download. StartCheckUpdate launches LoadTxtData, which stores the version file's two
 * fields in members that CheckVersion reads to set decision and the pop-up. StartDownload launches
 * DownLoadApk, which writes the package and calls installApp. Both coroutines work on this
 * object's members, so it has to outlive them while they run.
 */
#include "online/CheckUpdate.h"

#include <charconv>
#include <filesystem>
#include <span>
#include <vector>

#include "app/Log.h"
#include "app/RunContext.h"
#include "online/member/WebApiManager.h"
#include "online/web/WebRequestCertificate.h"
#include "online/web/WebRequestTransfer.h"
#include "platform/AndroidBridge.h"
#include "platform/AtomicFile.h"
#include "platform/PlatformHost.h"

namespace ktv {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Only a is lowered, so b has to be given in lower case.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

// Empty fields are kept and the result has at least one entry: "1..2" gives "1", "" and "2", and
// an empty text gives one empty field. The views point into text, which has to outlive them.
std::vector<std::string_view> SplitAll(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t at = text.find(sep); at != std::string_view::npos; at = text.find(sep, start)) {
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    out.push_back(text.substr(start));
    return out;
}

// Falls back to the run's own toast when there is no WebApiManager, so the user still gets a
// message.
void NetworkErrorToast() {
    if (auto* api = WebApiManager::Instance()) api->ShowNetWorkError();
    else RunContext::Current().toast.Show(WebApiManager::kNetworkErrorToast);
}

}  // namespace

// "1.2" becomes {1, 2, -1, -1} and so ranks below "1.2.0". Parts compare as numbers from the left,
// which puts "1.10.0" above "1.9.0".
std::optional<CheckUpdate::Version> CheckUpdate::Version::Parse(std::string_view text) {
    std::vector<std::string_view> parts = SplitAll(Trim(text), '.');
    if (parts.size() < 2 || parts.size() > 4) return std::nullopt;
    Version v;
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string_view p = Trim(parts[i]);
        if (p.empty()) return std::nullopt;
        int32_t value = 0;
        auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), value);
        // Rejects a number too large for 32 bits, trailing characters such as the "b" in "2b", and
        // negative values, which would clash with the -1 that marks a missing part.
        if (ec != std::errc() || end != p.data() + p.size() || value < 0) return std::nullopt;
        v.parts[i] = value;
    }
    return v;
}

std::optional<bool> CheckUpdate::ParseRequired(std::string_view text) {
    text = Trim(text);
    if (EqualsNoCase(text, "true")) return true;
    if (EqualsNoCase(text, "false")) return false;
    return std::nullopt;
}

std::optional<CheckUpdate::VersionFile> CheckUpdate::SplitVersionFile(std::string_view text) {
    std::vector<std::string_view> fields = SplitAll(text, ',');
    if (fields.size() < 2) return std::nullopt;
    // Copies the fields into strings, because the views end with the caller's text.
    return VersionFile{std::string(fields[0]), std::string(fields[1])};
}

CheckUpdate::CheckUpdate(FocusModel& focus, PlatformHost& host, std::shared_ptr<AndroidBridge> bridge)
    : requiredUpdateButton(focus, "update/required"), setter(focus), m_host(host), m_bridge(std::move(bridge)) {
    // Keeps m_bridge non-null, so installApp can use it without a check.
    if (!m_bridge) m_bridge = std::make_shared<DesktopAndroidBridge>();
}

CheckUpdate::~CheckUpdate() = default;

void CheckUpdate::Start() {
    RunContext& s = RunContext::Current();
    versionUrl = s.settings.versionUrl;
    apkpath = "https://" + s.settings.apiHost + "/Rondel_App/achive/tunevo-download.php";
    Installpath = s.paths.persistentDataPath + kPackageFile;
}

void CheckUpdate::StartCheckUpdate() {
    RunContext& s = RunContext::Current();
    // Off Android no request is made and decision keeps its value.
    if (!m_host.IsAndroid()) return;
    m_check = s.frame.Start(LoadTxtData(versionUrl), "LoadTxtData");
}

// The url is taken by value so that the coroutine holds its own copy while it is suspended.
Task CheckUpdate::LoadTxtData(std::string url) {
    WebRequestTransfer request = WebRequestTransfer::Get(url);
    request.SetCertificate(WebRequestCertificate::ForUrl(url));
    if (!caFile.empty()) request.SetCaFile(caFile);
    co_await request.Send();
    if (request.GetResult() != WebResult::Success) {
        Debug::Log("c8 ");
        decision = Decision::NetworkError;
        NetworkErrorToast();
        co_return;
    }
    std::optional<VersionFile> file = SplitVersionFile(request.Text());
    if (!file) {
        decision = Decision::Unreadable;
        co_return;
    }
    // CheckVersion takes its input from these members and not from arguments, so all three have to
    // be set before the call.
    latestVersion = std::move(file->latestVersion);
    requrieUpdate = std::move(file->requrieUpdate);
    currentVersion = applicationVersion;
    CheckVersion();
}

// Sets decision on every path. The pop-up stays untouched unless both versions can be read and the
// published one is higher; an equal version counts as up to date.
void CheckUpdate::CheckVersion() {
    Debug::Log("currenVersion ; " + currentVersion);
    Debug::Log("latestVersion ; " + latestVersion);
    auto current = Version::Parse(currentVersion);
    auto latest = Version::Parse(latestVersion);
    if (!current || !latest) {
        decision = Decision::Unreadable;
        return;
    }
    if (*current >= *latest) {
        decision = Decision::UpToDate;
        return;
    }
    newVresionAvailable.SetActive(true);
    std::optional<bool> required = ParseRequired(requrieUpdate);
    if (!required) {
        decision = Decision::UnknownFlag;
        return;
    }
    if (*required) {
        buttons[0].SetActive(false);
        buttons[1].SetActive(true);
        // The required branch names its button as the first selection before setter.OnOpen runs.
        // It pushes no back-button entry, so the back button gets no way to close this pop-up.
        setter.SetFirstSelect(&requiredUpdateButton);
        decision = Decision::Required;
    } else {
        buttons[0].SetActive(true);
        buttons[1].SetActive(false);
        // Pushes the entry that ClosePopUp later pops; the callback captures this object, so it
        // must not be called after the object is gone.
        if (links.stackBackEvent) links.stackBackEvent([this] { ClosePopUp(); });
        decision = Decision::Optional;
    }
    setter.OnOpen();
}

void CheckUpdate::ClosePopUp() {
    newVresionAvailable.SetActive(false);
    setter.OnBack();
    if (links.popBackEvent) links.popBackEvent();
}

void CheckUpdate::StartDownload() {
    RunContext& s = RunContext::Current();
    if (!m_host.IsAndroid()) {
        m_host.OpenURL(s.settings.betaPage);
        return;
    }
    updatePanel.SetActive(false);
    downloadPanel.SetActive(true);
    // The handle is kept in m_download, which Running reads to tell whether a download is in
    // progress.
    m_download = s.frame.Start(DownLoadApk(), "DownLoadApk");
}

void CheckUpdate::OpenURL() { OpenURL(RunContext::Current().settings.homePage); }

void CheckUpdate::OpenURL(const std::string& url) {
    m_host.OpenURL(url);
    ClosePopUp();
}

Task CheckUpdate::DownLoadApk() {
    Debug::LogWarning(apkpath);
    WebRequestTransfer request = WebRequestTransfer::Get(apkpath);
    request.SetCertificate(WebRequestCertificate::ForUrl(apkpath));
    if (!caFile.empty()) request.SetCaFile(caFile);
    // Sent without co_await, so the loop below can copy the progress once a frame while the
    // transfer runs.
    request.Send();
    while (!request.IsDone()) {
        progress = request.DownloadProgress();
        progressImgFill = progress;
        co_await NextFrame{};
    }
    // Read once more because the transfer can finish between the last pass of the loop and the
    // test that ends it.
    progress = request.DownloadProgress();
    progressImgFill = progress;
    if (request.GetResult() != WebResult::Success) {
        Debug::Log(request.Error());
        co_return;
    }
    Debug::Log("下载完成");
    const std::string& body = request.Text();
    std::string error;
    // A view of body without a copy; it is valid only as long as body is.
    auto bytes = std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    std::error_code ec;
    // The error_code overload does not throw, and its result is not examined; a missing folder
    // shows up as a failed write below.
    std::filesystem::create_directories(std::filesystem::path(Installpath).parent_path(), ec);
    if (!AtomicFile::Replace(Installpath, bytes, 0644, &error)) {
        Debug::LogWarning("Cannot write " + Installpath + ": " + error);
        co_return;
    }
    installApp(Installpath);
}

// Returns false and logs the bridge's error text when the call fails. DownLoadApk does not use the
// result, so there the log is the only trace.
bool CheckUpdate::installApp(const std::string& apkPath) {
    std::string error;
    if (!m_bridge->installApp(apkPath, &error)) {
        Debug::LogWarning(error);
        return false;
    }
    Debug::Log("Success");
    return true;
}

const char* CheckUpdateDecisionName(CheckUpdate::Decision decision) {
    switch (decision) {
        case CheckUpdate::Decision::None: return "none";
        case CheckUpdate::Decision::NetworkError: return "network-error";
        case CheckUpdate::Decision::Unreadable: return "unreadable";
        case CheckUpdate::Decision::UpToDate: return "up-to-date";
        case CheckUpdate::Decision::Optional: return "optional-update";
        case CheckUpdate::Decision::Required: return "required-update";
        case CheckUpdate::Decision::UnknownFlag: return "update-unknown-flag";
    }
    // Reached only by a value outside the enumeration. The switch has no default, which lets a
    // compiler warn when a new Decision lacks a name.
    return "none";
}

}  // namespace ktv
