#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/Task.h"
#include "online/web/WebRequestTransfer.h"

namespace ktv {

// Cancels the asynchronous web operations that were given a copy of it. The default token is
// never cancelled.
class CancellationToken {
public:
    static CancellationToken None() { return {}; }
    static CancellationToken Make() {
        CancellationToken t;
        t.m_flag = std::make_shared<std::atomic<bool>>(false);
        return t;
    }
    void Cancel() const {
        if (m_flag) m_flag->store(true);
    }
    bool IsCancellationRequested() const { return m_flag && m_flag->load(); }

private:
    std::shared_ptr<std::atomic<bool>> m_flag;
};

// What an asynchronous web operation gave: a value, or the failure's text.
template <typename T>
struct WebOutcome {
    std::optional<T> value;
    std::string error;
    bool cancelled = false;

    bool ok() const { return value.has_value(); }
    void Fail(std::string text) {
        value.reset();
        error = std::move(text);
    }
};

// Sending a web request as an awaitable operation, with cancellation. Main thread only.
class WebRequestExtensions {
public:
    static constexpr const char* kCancelledText = "The operation was canceled.";

    // Runs the request to its end: ok for a success; a failure with the error text for a
    // connection or data error; for an HTTP error status the error text followed by
    // "\nResponseError:" and the body when the body was kept in memory. A cancelled token
    // aborts the request and ends the operation as cancelled.
    static Task SendWebRequestAsync(WebRequestTransfer& request, CancellationToken token, WebOutcome<bool>& out);

    // Every byte but the unreserved ASCII ones as %XX of its UTF-8 form (space included), for
    // a value in a query or a path segment: text typed by a user or sent by a phone cannot
    // change the address around it.
    static std::string EscapeDataString(std::string_view value);
};

}  // namespace ktv
