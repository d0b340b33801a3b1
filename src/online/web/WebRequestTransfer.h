#pragma once
#include <coroutine>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/Task.h"
#include "online/web/WebRequestCertificate.h"

namespace ktv {

struct WebRequestState;

// How a web request ended.
enum class WebResult {
    InProgress,
    Success,
    ConnectionError,      // no connection, time-out, TLS or pinned-key refusal, aborted
    ProtocolError,        // the server answered with an error status (HTTP 400 or above, an FTP refusal)
    DataProcessingError,  // the body could not be written where it was asked to go
};

const char* WebResultName(WebResult result);
inline std::ostream& operator<<(std::ostream& os, WebResult r) { return os << WebResultName(r); }

// One web request (http, https or ftp) on the run's WebRequestEngine: configure, Send, then
// co_await it from a task (or poll IsDone once per frame). Releasing the object (destroying it)
// aborts an unfinished transfer. Main thread only.
//
//   WebRequestTransfer request = WebRequestTransfer::Post(url, {{"api", "login"}, ...});
//   co_await request.Send();
//   if (request.GetResult() != WebResult::Success) Debug::LogWarning(request.Error());
class WebRequestTransfer {
public:
    enum class Method { Get, Post, Head };
    using Form = std::vector<std::pair<std::string, std::string>>;
    using Headers = std::vector<std::pair<std::string, std::string>>;

    WebRequestTransfer(Method method, std::string url);
    static WebRequestTransfer Get(std::string url);
    static WebRequestTransfer Head(std::string url);
    // An "application/x-www-form-urlencoded" body of the fields in the given order.
    static WebRequestTransfer Post(std::string url, const Form& form);

    // A moved-from request may only be destroyed or assigned to.
    WebRequestTransfer(WebRequestTransfer&&) noexcept;
    WebRequestTransfer& operator=(WebRequestTransfer&&) noexcept;
    WebRequestTransfer(const WebRequestTransfer&) = delete;
    WebRequestTransfer& operator=(const WebRequestTransfer&) = delete;
    ~WebRequestTransfer();

    // The form body: UTF-8 bytes percent-encoded, unreserved ASCII kept, space as "+".
    static std::string EncodeForm(const Form& form);
    static std::string EncodeFormValue(std::string_view value);

    // Set before Send.
    void SetRequestHeader(std::string name, std::string value);
    void SetBody(std::string body, std::string contentType);
    // The body goes to this file instead of memory: into a temporary file beside it, renamed
    // to it when the request succeeds and removed otherwise. The folder must exist.
    void SetDownloadFile(std::filesystem::path path);
    // Account for ftp addresses (or HTTP authentication), kept out of the address and out of
    // every error text. An account written in the address is moved here.
    void SetCredentials(std::string user, std::string password);
    // Explicit key check; without one an https request uses the key the settings pin for its
    // host, and where none is pinned, standard validation against the system's CAs.
    void SetCertificate(std::shared_ptr<WebRequestCertificate> certificate);
    // Extra trust for standard validation (a local CA in tests); replaces the system bundle.
    void SetCaFile(std::string path);
    void SetTimeout(double seconds);         // whole request; 0 = none (the default)
    void SetConnectTimeout(double seconds);  // 0 = libcurl's default
    void SetRedirectLimit(int limit);        // 0 (default): redirects are not followed

    struct Awaiter {
        std::shared_ptr<WebRequestState> state;
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<Task::promise_type> h) const;
        void await_resume() const noexcept {}
    };
    // Starts the transfer (once); the result is awaited for the end of the request.
    Awaiter Send();
    Awaiter operator co_await();

    // Ends an unfinished request as a connection error ("Request aborted"); a partial download
    // file is removed.
    void Abort();

    const std::string& Url() const;
    Method GetMethod() const;
    bool IsStarted() const;
    bool IsDone() const;
    WebResult GetResult() const;
    // libcurl's text for connection errors, the status line for protocol errors.
    const std::string& Error() const;
    long ResponseCode() const;  // HTTP status or the last FTP reply code; 0 before a reply
    // 0 to 1: received bytes over the announced length (0 while the length is unknown), 1 once
    // the request has succeeded.
    float DownloadProgress() const;
    uint64_t DownloadedBytes() const;
    // The body kept in memory (empty when it went to a file).
    const std::string& Text() const;
    // Reply headers of the final response, in arrival order; names compared without case.
    std::optional<std::string> GetResponseHeader(std::string_view name) const;
    const Headers& GetResponseHeaders() const;
    // Whether a key check (explicit or pinned by the settings) was attached.
    bool IsPinned() const;

private:
    std::shared_ptr<WebRequestState> m_state;
};

}  // namespace ktv
