#pragma once
#include <cstdint>

namespace ktv {

// Request count of one catalogue song as the member web API reports it.
struct SongRequestData {
    int32_t id = 0;      // row number in the service
    int32_t songID = 0;  // the catalogue song id as a number
    int32_t count = 0;   // how often the song was requested

    friend bool operator==(const SongRequestData&, const SongRequestData&) = default;
};

}  // namespace ktv
