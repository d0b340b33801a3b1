#pragma once
#include <functional>
#include <string>
#include <vector>

namespace ktv {

// What playback and the marquee need of the member web API. The online layer implements it;
// without one, song error reports are logged and no advertising lines arrive.
class WebApiLink {
public:
    using OnAdvertiseTextLoad = std::function<void(const std::vector<std::string>& lines)>;

    virtual ~WebApiLink() = default;
    // Sends a feedback message to the operator; the outcome is not reported back.
    virtual void SendFeedBackForm(const std::string& message) = 0;
    // Fetches the advertising text; on success calls back once with its lines (split at every
    // line feed, empty pieces included). A failure only logs.
    virtual void LoadAdvertiseFromServer(OnAdvertiseTextLoad callback) = 0;
};

}  // namespace ktv
