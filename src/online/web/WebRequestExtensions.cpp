#include "online/web/WebRequestExtensions.h"

#include "online/web/PercentEncoding.h"

namespace ktv {

Task WebRequestExtensions::SendWebRequestAsync(WebRequestTransfer& request, CancellationToken token,
                                               WebOutcome<bool>& out) {
    request.Send();
    // A named awaiter: g++ 12 destroys a braced temporary with a lambda twice when the await
    // is ready at once.
    Until ended{[&request, token] { return request.IsDone() || token.IsCancellationRequested(); }};
    co_await ended;
    if (!request.IsDone()) {
        request.Abort();
        out.cancelled = true;
        out.Fail(kCancelledText);
        co_return;
    }
    switch (request.GetResult()) {
        case WebResult::Success:
            out.value = true;
            break;
        case WebResult::ProtocolError: {
            std::string text = request.Error();
            // A body that went to a file is not quoted; one kept in memory is.
            if (!request.Text().empty()) text += "\nResponseError:" + request.Text();
            out.Fail(std::move(text));
            break;
        }
        default:
            out.Fail(request.Error());
            break;
    }
}

std::string WebRequestExtensions::EscapeDataString(std::string_view value) {
    return PercentEncode(value, PercentSets::kUnreserved);
}

}  // namespace ktv
