#pragma once
#include <stdexcept>
#include <string>
#include <vector>

#include "singing/InvidiousPlayerLink.h"

namespace ktv::test {

// The online video resolver: records the ids it is asked for; may refuse at once.
class FakeInvidiousPlayer : public InvidiousPlayerLink {
public:
    void PlayInvidiousPlayer(const std::string& videoId) override {
        requested.push_back(videoId);
        if (throwOnPlay) throw std::runtime_error("resolver busy");
    }
    std::vector<std::string> requested;
    bool throwOnPlay = false;
};

}  // namespace ktv::test
