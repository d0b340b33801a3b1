#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Task.h"
#include "catalogue/SongRequestData.h"
#include "online/member/MemberJson.h"
#include "online/member/RtJson.h"
#include "online/web/WebRequestTransfer.h"

namespace ktv {

struct Settings;

// What this layer hands to the screens above it; unset links do nothing.
// The calls WebApiManager makes upward, wired by the composition root; an unset one does nothing.
struct WebApiManagerLink {
    // The registration screen's expected phone code.
    std::function<void(const std::string& code)> setPhoneCode;
};

// Client of the operator's member web service: login, registration with its phone check,
// feedback, song request counts and the advertising text. Every form call is a POST to `url`;
// every request carries the host's pinned-key check. Main thread only; the tasks it starts run
// on this object and stop with it (their requests are released with them).
class WebApiManager {
public:
    using OnSubmitSuccess = std::function<void()>;
    using OnSongRequestListLoad = std::function<void(const std::vector<SongRequestData>& songRequestDatas)>;
    using OnAdvertiseTextLoad = std::function<void(const std::vector<std::string>& advertiseMessages)>;

    static constexpr const char* kNetworkErrorToast = "網路連線發生問題，請確認連線狀況";
    static constexpr const char* kFormUploadComplete = "form upload complete!";
    static constexpr const char* kFeedbackSentToast = "表單已提交成功！";

    // Takes its addresses from the current run's settings. The first one made is the Instance.
    WebApiManager();
    ~WebApiManager();
    WebApiManager(const WebApiManager&) = delete;
    WebApiManager& operator=(const WebApiManager&) = delete;

    static WebApiManager* Instance();

    static std::string DefaultServerImageUrl(const Settings& settings);
    static std::string ApiUrl(const Settings& settings);
    static std::string AdvertiseUrl(const Settings& settings);

    std::string serverImageUrl;
    std::string url;
    std::string advertiseUrl;
    // Extra trust anchors for hosts without a pinned key (a private CA); empty: the system's.
    std::string caFile;

    WebApiManagerLink links;

    void PressLogin(const std::string& account, const std::string& password);
    Task Login(std::string account, std::string password);
    void PressSubmit(const SubmitData& submitData, OnSubmitSuccess callback);
    Task Submit(SubmitData submitData, OnSubmitSuccess callback);
    void PressSendPhoneVerification(const std::string& phoneNumber, const std::string& targetCode);
    Task SendPhoneVerification(std::string phoneNumber, std::string targetCode);
    void SendFeedBackForm(const std::string& message);
    Task SendFeedbackEmail(std::string message);
    void LoadSongRequest(OnSongRequestListLoad onSongRequestListLoad);
    Task SendSongRequest(OnSongRequestListLoad onSongRequestListLoad);
    void PlusSongRequest(const std::string& songID);
    Task SendPlusSongRequest(std::string songID);
    void LoadAdvertiseFromServer(OnAdvertiseTextLoad onAdvertiseTextLoadCalback);
    Task GetAdvertiseText(OnAdvertiseTextLoad onAdvertiseTextLoadCalback);

    void ShowNetWorkError();
    // Lower-case hexadecimal SHA-256 of the text's UTF-8 bytes.
    static std::string SHA256(std::string_view str);
    // Lines split at every line feed; empty pieces stay, a carriage return stays with its line.
    static std::vector<std::string> SplitLines(std::string_view text);

    // Runs a task on this object: it stops when this object is destroyed or StopAllCoroutines runs.
    void StartCoroutine(Task task, std::string name);
    void StopAllCoroutines();
    size_t RunningTasks() const;

private:
    struct Course {
        bool warnOnFailure = false;   // the request's error text to the warning log
        bool logComplete = false;     // "form upload complete!" once a reply arrived
        bool logBody = false;         // the reply body to the debug log
    };
    using Handler = std::function<void(const RtJson& reply)>;

    WebRequestTransfer NewRequest(WebRequestTransfer request) const;
    Task FormCall(WebRequestTransfer::Form form, Course course, Handler handler);
    static void Toast(const std::string& text);

    // An empty host: every call ends before a request, with one log line for the run.
    bool HostMissing();

    std::vector<TaskHandle> m_tasks;
    bool m_hostSet = false;
    bool m_hostMissingLogged = false;
};

}  // namespace ktv
