#include "online/web/TextureRequestUtility.h"

#include <memory>

#include "online/web/CacheUtility.h"
#include "online/web/WebRequestCertificate.h"

namespace ktv {

TextureRequest::TextureRequest(std::string url)
    : webRequest(WebRequestTransfer::Get(url)), downloadHandler(url) {}

Task TextureRequest::Send() {
    co_await webRequest.Send();
    // The transfer keeps the whole body in memory; the receiver takes it in one piece.
    downloadHandler.ReceiveData(webRequest.Text());
    downloadHandler.CompleteContent();
}

std::unique_ptr<TextureRequest> TextureRequestUtility::GetTexture(const std::string& url) {
    auto request = std::make_unique<TextureRequest>(url);
    request->webRequest.SetCertificate(WebRequestCertificate::ForUrl(url));
    // A stored empty tag (a reply without one) is not sent: the request is a plain one.
    auto etag = CacheUtility::GetCacheEtag(url);
    if (etag && !etag->empty()) request->webRequest.SetRequestHeader("If-None-Match", *etag);
    return request;
}

}  // namespace ktv
