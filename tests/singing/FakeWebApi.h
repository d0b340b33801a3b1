#pragma once
#include <string>
#include <vector>

#include "singing/WebApiLink.h"

namespace ktv::test {

// Keeps the feedback messages and the advertising callback for the test to answer.
class FakeWebApi : public WebApiLink {
public:
    void SendFeedBackForm(const std::string& message) override { feedback.push_back(message); }
    void LoadAdvertiseFromServer(OnAdvertiseTextLoad callback) override {
        ++advertiseRequests;
        advertiseCallback = std::move(callback);
    }

    std::vector<std::string> feedback;
    OnAdvertiseTextLoad advertiseCallback;
    int advertiseRequests = 0;
};

}  // namespace ktv::test
