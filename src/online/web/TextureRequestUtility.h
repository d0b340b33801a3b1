#pragma once
#include <string>

#include "online/web/DownloadHandlerTextureCache.h"
#include "online/web/WebRequestTransfer.h"

namespace ktv {

// A picture request: the conditional GET and its body receiver. Sending completes the
// receiver when the transfer ends; releasing the object aborts an unfinished transfer.
class TextureRequest {
public:
    explicit TextureRequest(std::string url);

    WebRequestTransfer webRequest;
    DownloadHandlerTextureCache downloadHandler;

    const std::string& Url() const { return webRequest.Url(); }
    // Awaited from a task: starts the transfer and resumes once it has ended and the
    // receiver holds the body.
    Task Send();
};

class TextureRequestUtility {
public:
    // A GET for url; "If-None-Match" with the cached tag when the cache holds the address.
    // The host's pinned-key check applies as for every request.
    static std::unique_ptr<TextureRequest> GetTexture(const std::string& url);
};

}  // namespace ktv
