#pragma once
#include "online/member/WebApiManager.h"
#include "singing/WebApiLink.h"

namespace ktv {

// Playback's and the marquee's view of the member web API.
class WebApiLinkAdapter : public WebApiLink {
public:
    explicit WebApiLinkAdapter(WebApiManager& api) : m_api(api) {}
    void SendFeedBackForm(const std::string& message) override { m_api.SendFeedBackForm(message); }
    void LoadAdvertiseFromServer(OnAdvertiseTextLoad callback) override {
        m_api.LoadAdvertiseFromServer(std::move(callback));
    }

private:
    WebApiManager& m_api;
};

}  // namespace ktv
