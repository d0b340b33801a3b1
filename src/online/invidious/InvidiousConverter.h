#pragma once
#include <vector>

#include "catalogue/SongData.h"
#include "online/invidious/InvidiousSearchData.h"

namespace ktv {

// Turns search results into song records marked as online videos.
class InvidiousConverter {
public:
    // Clears and refills the one list this converter owns, and returns it: only results of the
    // kind "video" that carry a video id, in order, duplicates kept. The list is valid until
    // the next call.
    std::vector<SongRef>& GetSongDataList(const std::vector<InvidiousSearchData>& invDataArray);

private:
    std::vector<SongRef> m_songs;
};

}  // namespace ktv
