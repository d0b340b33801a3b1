/*
 * Sends requests to the member service and passes the replies on to callbacks, toasts and the log.
 * A public call hands a task to StartCoroutine, which keeps its handle while it runs. The form
 * tasks all go through FormCall, which sends, checks and unpacks the reply before calling the
 * handler the task supplied; the advertising text takes a separate GET path. Addresses and the
 * host flag are taken from the run's settings in the constructor, so those must be in place before
 * an instance is made.
 */
#include "online/member/WebApiManager.h"

#include <openssl/evp.h>

#include <algorithm>

#include "app/Log.h"
#include "app/RunContext.h"
#include "catalogue/SongDataManager.h"
#include "online/web/WebRequestCertificate.h"
#include "queue/PlayerDataManager.h"
#include "queue/SaveSystem.h"

namespace ktv {

namespace {
// Not owned: the first manager constructed sets it and that one's destructor clears it, so it can
// be null while a second manager is still alive.
WebApiManager* g_instance = nullptr;
}

WebApiManager::WebApiManager() {
    if (!g_instance) g_instance = this;
    const Settings& settings = RunContext::Current().settings;
    serverImageUrl = DefaultServerImageUrl(settings);
    url = ApiUrl(settings);
    advertiseUrl = AdvertiseUrl(settings);
    // Remembered as a flag because the addresses above hold scheme and path even with an empty
    // host, so testing them for emptiness would not reveal it.
    m_hostSet = !settings.apiHost.empty();
}

// Looks at the flag taken at construction, so assigning url or advertiseUrl later does not lift
// the block.
bool WebApiManager::HostMissing() {
    if (m_hostSet) return false;
    if (!m_hostMissingLogged) {
        m_hostMissingLogged = true;
        Debug::Log("Member web API: no host set ([web] api_host is empty), so no login, registration, song count or "
                   "advertising request is made");
    }
    return true;
}

WebApiManager::~WebApiManager() {
    // Tasks stop first, while the members and links that their code reaches through this still
    // exist.
    StopAllCoroutines();
    if (g_instance == this) g_instance = nullptr;
}

WebApiManager* WebApiManager::Instance() { return g_instance; }

std::string WebApiManager::DefaultServerImageUrl(const Settings& settings) {
    return "https://" + settings.apiHost + "/Rondel_App/Image/";
}
std::string WebApiManager::ApiUrl(const Settings& settings) {
    return "https://" + settings.apiHost + "/api/CorvexWebAPI.php";
}
std::string WebApiManager::AdvertiseUrl(const Settings& settings) {
    return "https://" + settings.apiHost + "/Rondel_App/AdvertiseMessage.txt";
}

// Each byte becomes two digits, high half first: 0xA3 gives "a3", so the 32-byte digest yields 64
// characters. The buffer fits the largest digest the library has; length tells how much of it was
// filled.
std::string WebApiManager::SHA256(std::string_view str) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(str.data(), str.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0x0F]);
    }
    return out;
}

// The piece after the last line feed is added even when empty: "a\nb\n" gives "a", "b" and "", and
// an empty text gives one empty line.
std::vector<std::string> WebApiManager::SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', start)) {
        lines.emplace_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    lines.emplace_back(text.substr(start));
    return lines;
}

// Static, so reply handlers can call it without capturing this.
void WebApiManager::Toast(const std::string& text) { RunContext::Current().toast.Show(text); }

void WebApiManager::ShowNetWorkError() { Toast(kNetworkErrorToast); }

void WebApiManager::StartCoroutine(Task task, std::string name) {
    // Finished handles are dropped here, at the next start, which keeps the list from growing with
    // every call.
    std::erase_if(m_tasks, [](const TaskHandle& h) { return !h.Running(); });
    TaskHandle handle = RunContext::Current().frame.Start(std::move(task), std::move(name));
    // A task can end without ever waiting, as FormCall does when the host is missing; such a
    // handle is not kept.
    if (handle.Running()) m_tasks.push_back(std::move(handle));
}

void WebApiManager::StopAllCoroutines() {
    // Stopping a task destroys its frame, and with it the request it waits for.
    std::vector<TaskHandle> tasks = std::move(m_tasks);
    // A moved-from vector has no promised contents, so this makes it surely empty. The loop then
    // walks a local list that changes to m_tasks during a Stop cannot disturb.
    m_tasks.clear();
    for (auto& t : tasks) t.Stop();
}

size_t WebApiManager::RunningTasks() const {
    return static_cast<size_t>(std::count_if(m_tasks.begin(), m_tasks.end(), [](const TaskHandle& h) {
        return h.Running();
    }));
}

// The certificate check is chosen by the request's own address, so the request must already have
// its URL when it comes here. caFile is read each time, so a change applies from the next request.
WebRequestTransfer WebApiManager::NewRequest(WebRequestTransfer request) const {
    // A fresh check per request: the key pinned for the host, else standard validation.
    request.SetCertificate(WebRequestCertificate::ForUrl(request.Url()));
    if (!caFile.empty()) request.SetCaFile(caFile);
    return request;
}

// Form and handler come by value because they must live in the coroutine across the wait, after
// the function that built them has returned. The handler runs at most once, and also for a reply
// whose result is false; a missing host, a failed transfer or a reply that is no envelope ends the
// call before it.
Task WebApiManager::FormCall(WebRequestTransfer::Form form, Course course, Handler handler) {
    if (HostMissing()) {
        ShowNetWorkError();  // a call the user asked for fails as one without a network would
        co_return;
    }
    WebRequestTransfer request = NewRequest(WebRequestTransfer::Post(url, form));
    co_await request.Send();
    if (request.GetResult() != WebResult::Success) {
        ShowNetWorkError();
        if (course.warnOnFailure) Debug::LogWarning(request.Error());
        co_return;
    }
    if (course.logComplete) Debug::Log(kFormUploadComplete);
    // Logged before parsing, so the body is on record even when it turns out to be no envelope.
    if (course.logBody) Debug::Log(request.Text());
    std::optional<RtJson> reply = RtJson::FromJson(request.Text());
    if (!reply) {
        Debug::LogWarning("Member web API reply is not an RtJson envelope (" + std::to_string(request.Text().size()) +
                          " bytes)");
        co_return;
    }
    handler(*reply);
}

void WebApiManager::PressLogin(const std::string& account, const std::string& password) {
    StartCoroutine(Login(account, password), "Login");
}

// Not a coroutine itself: it returns FormCall's task, so the handler holds its own copies of
// account and password for when the reply arrives.
Task WebApiManager::Login(std::string account, std::string password) {
    WebRequestTransfer::Form form = {{"api", "login"}, {"account", account}, {"password", SHA256(password)}};
    return FormCall(std::move(form), {.warnOnFailure = true, .logComplete = true},
                    [account, password](const RtJson& reply) {
                        if (reply.result) {
                            // Saved before the member record is read, so an unreadable record
                            // still leaves the login stored, with the player data not set.
                            SaveSystem::SaveLoginData(LoginData{account, password});
                            if (auto member = MemberJson::ReadMemberData(reply.jsonData))
                                PlayerDataManager::Instance()->SetPlayerData(*member);
                            else Debug::LogWarning("Login reply carries no readable member record");
                        }
                        Toast(reply.message);
                    });
}

void WebApiManager::PressSubmit(const SubmitData& submitData, OnSubmitSuccess callback) {
    StartCoroutine(Submit(submitData, std::move(callback)), "Submit");
}

Task WebApiManager::Submit(SubmitData submitData, OnSubmitSuccess callback) {
    // The password is hashed by the same function as in Login, so both calls send the same value
    // for the same password; change them together.
    WebRequestTransfer::Form form = {{"api", "submit"},
                                     {"account", submitData.account},
                                     {"password", SHA256(submitData.password)},
                                     {"username", submitData.username},
                                     {"email", submitData.email},
                                     {"birthday", submitData.birthday},
                                     {"gender", submitData.gender}};
    return FormCall(std::move(form), {.logComplete = true}, [callback = std::move(callback)](const RtJson& reply) {
        Toast(reply.message);
        if (callback) callback();
    });
}

void WebApiManager::PressSendPhoneVerification(const std::string& phoneNumber, const std::string& targetCode) {
    StartCoroutine(SendPhoneVerification(phoneNumber, targetCode), "SendPhoneVerification");
}

// The handler reaches links through this, so the task must not outlive the manager; starting it
// with StartCoroutine ties the two together.
Task WebApiManager::SendPhoneVerification(std::string phoneNumber, std::string targetCode) {
    WebRequestTransfer::Form form = {{"api", "phoneCode"}, {"account", phoneNumber}, {"targetCode", targetCode}};
    return FormCall(std::move(form), {.logComplete = true}, [this, targetCode](const RtJson& reply) {
        if (links.setPhoneCode) links.setPhoneCode(targetCode);
        Toast(reply.message);
    });
}

void WebApiManager::SendFeedBackForm(const std::string& message) {
    StartCoroutine(SendFeedbackEmail(message), "SendFeedbackEmail");
}

// A reply with result false shows no toast; its message is then found just in the logged body.
Task WebApiManager::SendFeedbackEmail(std::string message) {
    WebRequestTransfer::Form form = {{"api", "feedback"}, {"message", message}};
    return FormCall(std::move(form), {.warnOnFailure = true, .logComplete = true, .logBody = true},
                    [](const RtJson& reply) {
                        if (reply.result) Toast(kFeedbackSentToast);
                    });
}

void WebApiManager::LoadSongRequest(OnSongRequestListLoad onSongRequestListLoad) {
    StartCoroutine(SendSongRequest(std::move(onSongRequestListLoad)), "SendSongRequest");
}

// The callback receives a reference to a local list, so it must copy what it wants to keep. An
// empty list still triggers it, an unreadable one does not.
Task WebApiManager::SendSongRequest(OnSongRequestListLoad onSongRequestListLoad) {
    return FormCall({{"api", "loadAllSongCount"}}, {.warnOnFailure = true},
                    [callback = std::move(onSongRequestListLoad)](const RtJson& reply) {
                        if (reply.result) {
                            auto list = MemberJson::ReadSongRequestList(reply.jsonData);
                            if (!list) Debug::LogWarning("Song request count reply carries no list");
                            else if (callback) callback(list->songRequestList);
                        }
                        Toast(reply.message);
                    });
}

void WebApiManager::PlusSongRequest(const std::string& songID) {
    StartCoroutine(SendPlusSongRequest(songID), "SendPlusSongRequest");
}

// The record in the reply is what reaches the song data; nothing is counted up locally. The
// reply's message is not shown, though a failed transfer still brings FormCall's network toast.
Task WebApiManager::SendPlusSongRequest(std::string songID) {
    return FormCall({{"api", "plusSongCount"}, {"songID", songID}}, {.warnOnFailure = true}, [](const RtJson& reply) {
        if (!reply.result) return;
        if (auto data = MemberJson::ReadSongRequestData(reply.jsonData)) {
            if (auto* songs = SongDataManager::Instance()) songs->SetSongRequestData(*data);
        } else {
            Debug::LogWarning("Song count reply carries no readable record");
        }
    });
}

void WebApiManager::LoadAdvertiseFromServer(OnAdvertiseTextLoad onAdvertiseTextLoadCalback) {
    StartCoroutine(GetAdvertiseText(std::move(onAdvertiseTextLoadCalback)), "GetAdvertiseText");
}

// Shows no toast, unlike FormCall: without a host or after a failed transfer the callback is not
// called, so a caller cannot count on hearing back.
Task WebApiManager::GetAdvertiseText(OnAdvertiseTextLoad onAdvertiseTextLoadCalback) {
    if (HostMissing()) co_return;
    WebRequestTransfer request = NewRequest(WebRequestTransfer::Get(advertiseUrl));
    co_await request.Send();
    if (request.GetResult() != WebResult::Success) {
        Debug::LogWarning(request.Error());
        co_return;
    }
    if (onAdvertiseTextLoadCalback) onAdvertiseTextLoadCalback(SplitLines(request.Text()));
}

}  // namespace ktv
