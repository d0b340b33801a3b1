#pragma once
#include <string>

namespace ktv {

// One result of a video search, as the search reply gives it. Empty texts stand for absent.
struct InvidiousSearchData {
    std::string type;  // the entry's kind: "video", "channel", "playlist", ...
    std::string title;
    std::string videoId;
    bool liveNow = false;
};

}  // namespace ktv
