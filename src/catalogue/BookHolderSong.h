#pragma once
#include <optional>
#include <string>
#include <vector>

#include "catalogue/SongData.h"

namespace ktv {

// The catalogue data asset: the ordered song list; its order is the catalogue order.
struct BookHolderSong {
    std::vector<SongRef> songDatas;
};

}  // namespace ktv
