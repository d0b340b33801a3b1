#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ktv {

// Song references as they cross the network: a catalogue song as its id, an online
// video as its JSON text form, with a flag telling which.
struct SongDataMirror {
    std::string songDataID;
    bool isYoutube = false;
};

struct RemoveSongDataMirror {
    std::string songDataID;
    int32_t listIndex = 0;
    bool isYoutube = false;
};

// Invariant: length == songIDs.size() == isYT.size(); receivers iterate songIDs.
struct SongListIDs {
    int32_t length = 0;
    std::vector<std::string> songIDs;
    std::vector<bool> isYT;
};

}  // namespace ktv
