/*
 * Carries out one HTTP, HTTPS or FTP transfer with a libcurl easy handle, keeping settings,
 * handles and outcome in one shared state object. Send checks the address, prepares the temp file
 * and the TLS checks, then gives the handle to the run's engine. While the engine polls, libcurl's
 * callbacks fill the state, and Finish turns the final code into a result. Every ending, early
 * failures and aborts included, goes through End, whose done flag is what awaiting tasks watch.
 * Settings belong before Send, which builds the handle from them.
 */
#include "online/web/WebRequestTransfer.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/Log.h"
#include "online/web/AccountCredentials.h"
#include "online/web/PercentEncoding.h"
#include "online/web/WebRequestEngine.h"

namespace ktv {

const char* WebResultName(WebResult result) {
    switch (result) {
        case WebResult::InProgress: return "InProgress";
        case WebResult::Success: return "Success";
        case WebResult::ConnectionError: return "ConnectionError";
        case WebResult::ProtocolError: return "ProtocolError";
        case WebResult::DataProcessingError: return "DataProcessingError";
    }
    return "?";
}

// libcurl holds raw pointers to this object and to its error buffer, so its address must not
// change while a transfer runs. Moving a WebRequestTransfer therefore moves only the shared
// pointer, and an awaiter holds a share of its own.
struct WebRequestState {
    using Method = WebRequestTransfer::Method;

    Method method = Method::Get;
    std::string url;
    std::string scheme;
    std::string body;
    std::string contentType;
    WebRequestTransfer::Headers requestHeaders;
    AccountCredentials account;
    std::shared_ptr<WebRequestCertificate> certificate;
    // Tells a null certificate set on purpose from one never set: only the latter makes Send look
    // for a pinned key in the settings.
    bool certificateSet = false;
    std::string caFile;
    double timeout = 0;
    double connectTimeout = 0;
    int redirectLimit = 0;

    std::filesystem::path downloadFile;
    // Not empty only while there may be a ".part" file to delete; cleared once the file is renamed
    // or removed.
    std::filesystem::path tempFile;
    FILE* file = nullptr;

    CURL* easy = nullptr;
    CURLU* curlUrl = nullptr;
    curl_slist* headerList = nullptr;
    // Filled only after the engine has accepted the handle. While it is empty, ReleaseHandles
    // frees the handle without asking the engine to remove it.
    std::weak_ptr<WebRequestEngine> engine;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    bool started = false;
    bool done = false;
    WebResult result = WebResult::InProgress;
    std::string error;
    // Read from libcurl in Finish only, so it stays 0 for a request that was aborted or failed
    // before it was sent.
    long responseCode = 0;
    std::string text;
    uint64_t received = 0;
    curl_off_t dlNow = 0;
    curl_off_t dlTotal = 0;
    std::string statusLine;
    WebRequestTransfer::Headers responseHeaders;
    bool writeFailed = false;
    std::string writeError;
    bool certificateRefused = false;
    bool certificateUnreadable = false;

    ~WebRequestState() {
        CloseFile();
        if (!tempFile.empty()) {
            std::error_code ec;
            std::filesystem::remove(tempFile, ec);
        }
        ReleaseHandles();
    }

    void CloseFile() {
        if (file) {
            std::fclose(file);
            file = nullptr;
        }
    }

    // The easy handle goes first: it must leave the multi handle before it is freed, and it uses
    // the URL handle and header list, which libcurl does not copy. Each pointer is nulled, so a
    // second call does nothing.
    void ReleaseHandles() {
        if (easy) {
            if (auto e = engine.lock()) e->Remove(easy);
            curl_easy_cleanup(easy);
            easy = nullptr;
        }
        if (curlUrl) {
            curl_url_cleanup(curlUrl);
            curlUrl = nullptr;
        }
        if (headerList) {
            curl_slist_free_all(headerList);
            headerList = nullptr;
        }
    }

    void DropTempFile() {
        CloseFile();
        if (!tempFile.empty()) {
            std::error_code ec;
            std::filesystem::remove(tempFile, ec);
            tempFile.clear();
        }
    }

    // The message passes through account.Scrub before Error can show it. done is set last, when
    // result and error are already in place.
    void End(WebResult r, std::string message) {
        result = r;
        error = account.Scrub(std::move(message));
        done = true;
    }

    void Finish(CURLcode code);
};

namespace {

std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The body goes either to the open temp file or to text, so Text stays empty for a download to a
// file. An HTTP error page takes the same path, and Finish then deletes it with the temp file.
size_t WriteBody(char* data, size_t size, size_t count, void* userdata) {
    auto* s = static_cast<WebRequestState*>(userdata);
    size_t n = size * count;
    if (s->file) {
        if (std::fwrite(data, 1, n, s->file) != n) {
            s->writeFailed = true;
            s->writeError = "Cannot write " + s->tempFile.string() + ": " + std::strerror(errno);
            return 0;  // ends the transfer with CURLE_WRITE_ERROR
        }
    } else {
        s->text.append(data, n);
    }
    s->received += n;
    return n;
}

// Returns the full size in every case, since a smaller number would make libcurl end the transfer.
// The data has no terminating zero, hence the view with an explicit length.
size_t ReadHeader(char* data, size_t size, size_t count, void* userdata) {
    auto* s = static_cast<WebRequestState*>(userdata);
    size_t n = size * count;
    if (s->scheme != "http" && s->scheme != "https") return n;  // FTP passes its reply lines here
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new response (after a redirect or an interim reply): only the last one counts.
        s->statusLine = Trim(line);
        s->responseHeaders.clear();
        return n;
    }
    // The first colon splits the line, so "Location: //host:80/" gives "Location" and
    // "//host:80/". The blank line that ends the headers has no colon and is skipped.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    s->responseHeaders.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    return n;
}

// Only notes the numbers for DownloadProgress; a non-zero return would abort the transfer.
int OnProgress(void* userdata, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* s = static_cast<WebRequestState*>(userdata);
    s->dlTotal = dltotal;
    s->dlNow = dlnow;
    return 0;
}

// Replaces OpenSSL's chain verification for a pinned host: the leaf's key decides alone.
int VerifyPinnedLeaf(X509_STORE_CTX* store, void* userdata) {
    auto* s = static_cast<WebRequestState*>(userdata);
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    std::vector<uint8_t> der;
    if (leaf) {
        // The first call only measures the encoding and the second writes it. i2d_X509 advances
        // the pointer it is given, so it gets a copy of the buffer's start.
        int length = i2d_X509(leaf, nullptr);
        if (length > 0) {
            der.resize(static_cast<size_t>(length));
            unsigned char* p = der.data();
            if (i2d_X509(leaf, &p) != length) der.clear();
        }
    }
    bool ok = s->certificate && s->certificate->ValidateCertificate(der);
    if (!ok) {
        // These flags let Finish tell a refused key from other TLS failures, which libcurl's code
        // alone does not separate.
        s->certificateRefused = true;
        s->certificateUnreadable = der.empty();
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    }
    return ok ? 1 : 0;
}

// libcurl calls this once its own TLS setup is done, so SSL_VERIFY_PEER here overrides the
// disabled peer check from Send. Without it OpenSSL would carry on with the handshake even when
// VerifyPinnedLeaf returns 0.
CURLcode SetUpPinnedContext(CURL*, void* sslContext, void* userdata) {
    auto* ctx = static_cast<SSL_CTX*>(sslContext);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, &VerifyPinnedLeaf, userdata);
    return CURLE_OK;
}

// A part that is absent gives an empty string, the same as an empty part. The text from libcurl is
// copied and then freed with curl_free.
std::string UrlPart(CURLU* u, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(u, part, &value, 0) != CURLUE_OK || !value) return {};
    std::string s = value;
    curl_free(value);
    return s;
}

// Together with the process id, keeps temp names apart when several downloads aim at the same
// file.
std::atomic<uint64_t> g_tempCounter{0};

}  // namespace

void WebRequestState::Finish(CURLcode code) {
    if (done) return;
    // Must be read while the easy handle still exists; ReleaseHandles below frees it.
    if (easy) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &responseCode);
    // Closing writes out what stdio still buffers, so it comes before the rename.
    CloseFile();
    std::string curlText = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(code));
    WebResult r = WebResult::Success;
    std::string message;
    // The request's own flags are tested before the general case, because libcurl reports a failed
    // write or a refused certificate only in general terms. An FTP refusal arrives as an error
    // code too, so the server's reply, such as 550, is added to the text.
    if (code != CURLE_OK) {
        if (writeFailed) {
            r = WebResult::DataProcessingError;
            message = writeError;
        } else if (certificateRefused) {
            r = WebResult::ConnectionError;
            message = certificateUnreadable ? "Server certificate could not be read: " + curlText
                                            : "Server key does not match the pinned key: " + curlText;
        } else if (scheme == "ftp" && responseCode >= 400) {
            r = WebResult::ProtocolError;  // the server refused (login, missing file)
            message = curlText + " (" + std::to_string(responseCode) + ")";
        } else {
            r = WebResult::ConnectionError;
            message = curlText;
        }
    } else if ((scheme == "http" || scheme == "https") && responseCode >= 400) {
        r = WebResult::ProtocolError;
        message = statusLine.empty() ? "HTTP error " + std::to_string(responseCode) : statusLine;
    }
    if (!tempFile.empty()) {
        if (r == WebResult::Success) {
            std::error_code ec;
            // The final name is taken only after a success, so a failed transfer leaves an earlier
            // file of that name as it was. The message is built before the remove, which
            // overwrites ec.
            std::filesystem::rename(tempFile, downloadFile, ec);
            if (ec) {
                r = WebResult::DataProcessingError;
                message = "Cannot move the download to " + downloadFile.string() + ": " + ec.message();
                std::filesystem::remove(tempFile, ec);
            }
            tempFile.clear();
        } else {
            DropTempFile();
        }
    }
    // The engine has already taken the handle out of the multi handle.
    engine.reset();
    ReleaseHandles();
    End(r, std::move(message));
}

WebRequestTransfer::WebRequestTransfer(Method method, std::string url) : m_state(std::make_shared<WebRequestState>()) {
    m_state->method = method;
    m_state->url = std::move(url);
}

WebRequestTransfer WebRequestTransfer::Get(std::string url) { return WebRequestTransfer(Method::Get, std::move(url)); }

WebRequestTransfer WebRequestTransfer::Head(std::string url) { return WebRequestTransfer(Method::Head, std::move(url)); }

WebRequestTransfer WebRequestTransfer::Post(std::string url, const Form& form) {
    WebRequestTransfer request(Method::Post, std::move(url));
    request.SetBody(EncodeForm(form), "application/x-www-form-urlencoded");
    return request;
}

// The source is left without a state. The destructor and the move assignment allow for that, but
// the other methods use m_state unchecked and must not be called on it.
WebRequestTransfer::WebRequestTransfer(WebRequestTransfer&& o) noexcept : m_state(std::move(o.m_state)) {}

WebRequestTransfer& WebRequestTransfer::operator=(WebRequestTransfer&& o) noexcept {
    if (this != &o) {
        if (m_state && m_state->started && !m_state->done) Abort();
        m_state = std::move(o.m_state);
    }
    return *this;
}

// An awaiter may still share the state, and Abort sets done, so a task waiting on this request
// resumes instead of waiting for good.
WebRequestTransfer::~WebRequestTransfer() {
    if (m_state && m_state->started && !m_state->done) Abort();
}

std::string WebRequestTransfer::EncodeFormValue(std::string_view value) {
    return PercentEncode(value, PercentSets::kForm);
}

std::string WebRequestTransfer::EncodeForm(const Form& form) {
    std::string body;
    for (const auto& [name, value] : form) {
        // The equals sign makes the body non-empty after the first pair, even one with an empty
        // name and value, so later pairs get their separator: a=1 and b=2 give "a=1&b=2".
        if (!body.empty()) body.push_back('&');
        body += EncodeFormValue(name);
        body.push_back('=');
        body += EncodeFormValue(value);
    }
    return body;
}

void WebRequestTransfer::SetRequestHeader(std::string name, std::string value) {
    m_state->requestHeaders.emplace_back(std::move(name), std::move(value));
}

// Only a POST sends the body and its content type; Send ignores them for the other methods.
void WebRequestTransfer::SetBody(std::string body, std::string contentType) {
    m_state->body = std::move(body);
    m_state->contentType = std::move(contentType);
}

void WebRequestTransfer::SetDownloadFile(std::filesystem::path path) { m_state->downloadFile = std::move(path); }

void WebRequestTransfer::SetCredentials(std::string user, std::string password) {
    m_state->account = {std::move(user), std::move(password)};
}

void WebRequestTransfer::SetCertificate(std::shared_ptr<WebRequestCertificate> certificate) {
    m_state->certificate = std::move(certificate);
    m_state->certificateSet = true;
}

void WebRequestTransfer::SetCaFile(std::string path) { m_state->caFile = std::move(path); }
void WebRequestTransfer::SetTimeout(double seconds) { m_state->timeout = seconds; }
void WebRequestTransfer::SetConnectTimeout(double seconds) { m_state->connectTimeout = seconds; }
// Zero, which negative limits become, means that redirects are not followed.
void WebRequestTransfer::SetRedirectLimit(int limit) { m_state->redirectLimit = std::max(0, limit); }

bool WebRequestTransfer::Awaiter::await_ready() const noexcept { return !state || state->done; }

// The condition holds its own share of the state, so it stays valid if the request object goes
// away during the wait.
void WebRequestTransfer::Awaiter::await_suspend(std::coroutine_handle<Task::promise_type> h) const {
    auto s = state;
    Until::Wait(h, [s] { return s->done; });
}

WebRequestTransfer::Awaiter WebRequestTransfer::operator co_await() { return Send(); }

// Starts the transfer at most once; a later call just gives another awaiter for the same state.
// Failures before the start are stored as results rather than thrown, and awaiting them completes
// at once.
WebRequestTransfer::Awaiter WebRequestTransfer::Send() {
    auto& s = *m_state;
    if (s.started) return Awaiter{m_state};
    s.started = true;

    // An address built from an empty host setting ("https:///path") is never sent: libcurl
    // would take the first path segment for the host and look that name up.
    if (size_t sep = s.url.find("://"); sep != std::string::npos &&
                                        (sep + 3 == s.url.size() || std::strchr("/?#", s.url[sep + 3]))) {
        s.End(WebResult::ConnectionError, "No host in the address " + s.url + " (its host setting is empty): not requested");
        return Awaiter{m_state};
    }
    s.curlUrl = curl_url();
    if (!s.curlUrl || curl_url_set(s.curlUrl, CURLUPART_URL, s.url.c_str(), 0) != CURLUE_OK) {
        s.ReleaseHandles();
        s.End(WebResult::ConnectionError, "Malformed address: " + s.url);
        return Awaiter{m_state};
    }
    // Kept in lower case because ReadHeader and Finish compare it too, long after this call.
    s.scheme = UrlPart(s.curlUrl, CURLUPART_SCHEME);
    std::transform(s.scheme.begin(), s.scheme.end(), s.scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (s.scheme != "http" && s.scheme != "https" && s.scheme != "ftp") {
        s.ReleaseHandles();
        s.End(WebResult::ConnectionError, "Unsupported address scheme: " + s.scheme);
        return Awaiter{m_state};
    }
    // An account written into the address travels as credentials instead.
    std::string urlUser = UrlPart(s.curlUrl, CURLUPART_USER);
    std::string urlPassword = UrlPart(s.curlUrl, CURLUPART_PASSWORD);
    if (!urlUser.empty() || !urlPassword.empty()) {
        // Credentials set by the caller win over those in the address, which are removed from the
        // URL handle either way. The parts are decoded first, so "p%40ss" becomes "p@ss".
        if (s.account.Empty()) {
            char* decoded = nullptr;
            if (curl_url_get(s.curlUrl, CURLUPART_USER, &decoded, CURLU_URLDECODE) == CURLUE_OK && decoded) {
                s.account.user = decoded;
                curl_free(decoded);
            }
            decoded = nullptr;
            if (curl_url_get(s.curlUrl, CURLUPART_PASSWORD, &decoded, CURLU_URLDECODE) == CURLUE_OK && decoded) {
                s.account.password = decoded;
                curl_free(decoded);
            }
        }
        curl_url_set(s.curlUrl, CURLUPART_USER, nullptr, 0);
        curl_url_set(s.curlUrl, CURLUPART_PASSWORD, nullptr, 0);
    }

    if (!s.downloadFile.empty()) {
        s.tempFile = s.downloadFile;
        // With process id 1234 and counter 7, "song.mp4" is written as "song.mp4.1234-7.part". It
        // lies in the same directory as the target, so the rename in Finish need not cross file
        // systems.
        s.tempFile += "." + std::to_string(::getpid()) + "-" + std::to_string(++g_tempCounter) + ".part";
        s.file = std::fopen(s.tempFile.c_str(), "wb");
        if (!s.file) {
            // errno is turned into text at once, before later calls can change it. The name is
            // cleared because no file was created.
            std::string why = std::strerror(errno);
            s.tempFile.clear();
            s.ReleaseHandles();
            s.End(WebResult::DataProcessingError, "Cannot create " + s.downloadFile.string() + ": " + why);
            return Awaiter{m_state};
        }
    }

    s.easy = curl_easy_init();
    if (!s.easy) {
        s.DropTempFile();
        s.ReleaseHandles();
        s.End(WebResult::ConnectionError, "libcurl could not make a handle");
        return Awaiter{m_state};
    }
    CURL* e = s.easy;
    curl_easy_setopt(e, CURLOPT_CURLU, s.curlUrl);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s.errorBuffer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &s);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &ReadHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &s);
    // libcurl calls the progress function only when NOPROGRESS is off.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &s);
    // Seconds become milliseconds, so 2.5 gives 2500. Zero or less leaves libcurl's default in
    // place.
    if (s.timeout > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(s.timeout * 1000));
    if (s.connectTimeout > 0)
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connectTimeout * 1000));
    if (s.redirectLimit > 0) {
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(s.redirectLimit));
        // scheme keeps the first address's value after a redirect. Holding redirects to HTTP and
        // HTTPS means that ReadHeader and Finish still treat the reply as HTTP.
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    }
    if (!s.account.Empty()) {
        curl_easy_setopt(e, CURLOPT_USERNAME, s.account.user.c_str());
        curl_easy_setopt(e, CURLOPT_PASSWORD, s.account.password.c_str());
    }
    if (s.scheme == "ftp") curl_easy_setopt(e, CURLOPT_TRANSFERTEXT, 0L);

    switch (s.method) {
        case Method::Get: curl_easy_setopt(e, CURLOPT_HTTPGET, 1L); break;
        case Method::Head: curl_easy_setopt(e, CURLOPT_NOBODY, 1L); break;
        case Method::Post:
            // The size must be set before COPYPOSTFIELDS, which copies that many bytes; otherwise
            // libcurl would measure the body up to its first zero byte.
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.body.size()));
            curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, s.body.c_str());
            break;
    }
    if (s.method == Method::Post) {
        s.headerList = curl_slist_append(s.headerList, ("Content-Type: " + s.contentType).c_str());
        s.headerList = curl_slist_append(s.headerList, "Expect:");  // no 100-continue round trip
    }
    for (const auto& [name, value] : s.requestHeaders)
        s.headerList = curl_slist_append(s.headerList, (name + ": " + value).c_str());
    if (s.headerList) curl_easy_setopt(e, CURLOPT_HTTPHEADER, s.headerList);

    if (s.scheme == "https") {
        if (!s.certificateSet) s.certificate = WebRequestCertificate::ForUrl(s.url);
        if (s.certificate) {
            // The pinned key replaces chain and name checks. A fresh connection and no session
            // resumption, so every request shows its certificate to the check.
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
            curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
            curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
            curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
            curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &s);
            // Some TLS backends do not support this option. The standard checks are already off at
            // this point, so the request ends here instead of going out with no check at all.
            if (curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &SetUpPinnedContext) != CURLE_OK) {
                s.DropTempFile();
                s.ReleaseHandles();
                s.End(WebResult::ConnectionError, "This libcurl cannot check pinned keys");
                return Awaiter{m_state};
            }
        } else {
            // Without a pin, both the chain and the host name are checked. The CA file matters
            // only on this path.
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
            if (!s.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, s.caFile.c_str());
        }
    }

    auto engine = WebRequestEngine::Current();
    // The engine's callback must not keep the state alive, so it holds a weak pointer; the lock
    // then keeps the state alive while Finish runs.
    std::weak_ptr<WebRequestState> weak = m_state;
    if (!engine->Add(e, [weak](CURLcode code) {
            if (auto st = weak.lock()) st->Finish(code);
        })) {
        s.DropTempFile();
        s.ReleaseHandles();
        s.End(WebResult::ConnectionError, "The web request could not start");
        return Awaiter{m_state};
    }
    s.engine = engine;
    return Awaiter{m_state};
}

// A request that is already done keeps its result. Marking an unsent one as started makes a later
// Send return this outcome instead of starting it. The engine drops the callback with the handle,
// so Finish does not run afterwards.
void WebRequestTransfer::Abort() {
    auto& s = *m_state;
    if (s.done) return;
    s.started = true;
    s.DropTempFile();
    s.ReleaseHandles();
    s.End(WebResult::ConnectionError, "Request aborted");
}

const std::string& WebRequestTransfer::Url() const { return m_state->url; }
WebRequestTransfer::Method WebRequestTransfer::GetMethod() const { return m_state->method; }
bool WebRequestTransfer::IsStarted() const { return m_state->started; }
bool WebRequestTransfer::IsDone() const { return m_state->done; }
WebResult WebRequestTransfer::GetResult() const { return m_state->result; }
const std::string& WebRequestTransfer::Error() const { return m_state->error; }
long WebRequestTransfer::ResponseCode() const { return m_state->responseCode; }
uint64_t WebRequestTransfer::DownloadedBytes() const { return m_state->received; }
const std::string& WebRequestTransfer::Text() const { return m_state->text; }
const WebRequestTransfer::Headers& WebRequestTransfer::GetResponseHeaders() const { return m_state->responseHeaders; }
// Before Send this reflects only SetCertificate; a key pinned in the settings shows once Send has
// looked it up.
bool WebRequestTransfer::IsPinned() const { return m_state->certificate != nullptr; }

float WebRequestTransfer::DownloadProgress() const {
    const auto& s = *m_state;
    // Success counts as complete even when the server gave no size. Otherwise an unknown size
    // gives 0, and 50 of 200 bytes give 0.25.
    if (s.result == WebResult::Success) return 1.0f;
    if (s.dlTotal <= 0) return 0.0f;
    return std::clamp(static_cast<float>(static_cast<double>(s.dlNow) / static_cast<double>(s.dlTotal)), 0.0f, 1.0f);
}

// Names match without regard to case, and for a repeated header the first one received is
// returned.
std::optional<std::string> WebRequestTransfer::GetResponseHeader(std::string_view name) const {
    for (const auto& [n, v] : m_state->responseHeaders)
        if (EqualsNoCase(n, name)) return v;
    return std::nullopt;
}

}  // namespace ktv
