/*
 * Turns a finished web transfer into an outcome the caller reads after awaiting. GetJsonAsync
 * builds on GetTextAsync, and both pass cancellation and error text on unchanged. The request is a
 * local of the coroutine, so it lives until the coroutine ends.
 */
#include "online/web/WebRequest.h"

#include "app/Log.h"

namespace ktv {

Task WebRequest::GetTextAsync(std::string requestUrl, CancellationToken token, WebOutcome<std::string>& out) {
    WebRequestTransfer request = WebRequestTransfer::Get(std::move(requestUrl));
    WebOutcome<bool> sent;
    co_await WebRequestExtensions::SendWebRequestAsync(request, token, sent);
    out.cancelled = sent.cancelled;
    if (!sent.ok()) {
        out.Fail(sent.error);
        co_return;
    }
    out.value = request.Text();
}

Task WebRequest::GetJsonAsync(std::string requestUrl, CancellationToken token, WebOutcome<nlohmann::json>& out) {
    WebOutcome<std::string> text;
    co_await GetTextAsync(std::move(requestUrl), token, text);
    out.cancelled = text.cancelled;
    if (!text.ok()) {
        out.Fail(text.error);
        co_return;
    }
    // The last argument turns parse exceptions off; bad text comes back as a discarded value,
    // tested next.
    nlohmann::json parsed = nlohmann::json::parse(*text.value, nullptr, false);
    if (parsed.is_discarded()) {
        out.Fail("The reply is not JSON (" + std::to_string(text.value->size()) + " bytes)");
        co_return;
    }
    out.value = std::move(parsed);
}

Task WebRequest::HeadAsync(std::string requestUrl, CancellationToken token, WebOutcome<int64_t>& out) {
    WebRequestTransfer request = WebRequestTransfer::Head(std::move(requestUrl));
    WebOutcome<bool> sent;
    co_await WebRequestExtensions::SendWebRequestAsync(request, token, sent);
    out.cancelled = sent.cancelled;
    if (!sent.ok()) Debug::LogError(sent.error);
    // Set even after a failed send, so ok() is true here: a 404 is logged and still gives 404.
    // Cancellation shows only in out.cancelled.
    out.value = static_cast<int64_t>(request.ResponseCode());
}

}  // namespace ktv
