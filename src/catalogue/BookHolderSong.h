#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/SongData.h"

namespace ktv {

// The catalogue data asset: the ordered song list; its order is the catalogue order.
class CatalogueImage;

struct BookHolderSong {
    std::vector<SongRef> songDatas;
    // The opened asset file when the list came from one (OpenCatalogueAsset leaves songDatas
    // empty): the catalogue then takes its records, orders and indexes from the file.
    std::shared_ptr<CatalogueImage> image;
};

}  // namespace ktv
