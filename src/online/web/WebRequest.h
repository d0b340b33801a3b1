#pragma once
#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>

#include "app/Task.h"
#include "online/web/WebRequestExtensions.h"

namespace ktv {

// Small GET and HEAD helpers over WebRequestTransfer for the video front-end's API. Each
// request is released when its operation ends, whatever the outcome. Main thread only.
class WebRequest {
public:
    // The body of a GET as text.
    static Task GetTextAsync(std::string requestUrl, CancellationToken token, WebOutcome<std::string>& out);
    // The body of a GET parsed as JSON; text that is not JSON is a failure.
    static Task GetJsonAsync(std::string requestUrl, CancellationToken token, WebOutcome<nlohmann::json>& out);
    // The body of a GET read as JSON into T (through T's from_json).
    template <typename T>
    static Task GetAsync(std::string requestUrl, CancellationToken token, WebOutcome<T>& out);
    // The status of a HEAD. A failed send (an HTTP error status included) goes to the error log
    // and the status is given all the same (0 when no reply came).
    static Task HeadAsync(std::string requestUrl, CancellationToken token, WebOutcome<int64_t>& out);
};

template <typename T>
Task WebRequest::GetAsync(std::string requestUrl, CancellationToken token, WebOutcome<T>& out) {
    WebOutcome<nlohmann::json> json;
    co_await GetJsonAsync(std::move(requestUrl), token, json);
    out.cancelled = json.cancelled;
    if (!json.ok()) {
        out.Fail(json.error);
        co_return;
    }
    try {
        out.value = json.value->template get<T>();
    } catch (const std::exception& e) {
        out.Fail(std::string("Unexpected JSON reply: ") + e.what());
    }
}

}  // namespace ktv
