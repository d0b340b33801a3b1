#pragma once
#include <string>

#include "app/Event.h"

namespace ktv {

// The online video resolver as playback uses it. The online layer implements it.
class InvidiousPlayerLink {
public:
    virtual ~InvidiousPlayerLink() = default;
    // Starts resolving the video. A playable address arrives through OnUrlPrepared; a failure
    // through GameManager::ErrorOnPlay. May throw for a request it refuses at once.
    virtual void PlayInvidiousPlayer(const std::string& videoId) = 0;

    Event<const std::string&> OnUrlPrepared;
};

}  // namespace ktv
