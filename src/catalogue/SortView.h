#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/CatalogueIndex.h"
#include "catalogue/SongView.h"
#include "catalogue/SortData.h"
#include "catalogue/ViewQuery.h"

namespace ktv {

class SongDataManager;
class CatalogueDamaged;

// SongView's counterpart for the singer lists (entries of SortData, numbered from 1 in list order).
class SortView : public ViewQuery {
public:
    size_t size();
    bool empty() { return size() == 0; }
    size_t Page(size_t first, size_t count, std::vector<SortData>& out);

private:
    friend class SongDataManager;
    enum class Kind { Empty, Range, Iota, Search };
    size_t PageChecked(size_t first, size_t count, std::vector<SortData>& out);
    size_t SizeChecked();

    void Clear(CatalogueIndex* index);
    void SetRange(CatalogueIndex* index, const uint32_t* groups, size_t count);
    void SetIota(CatalogueIndex* index, size_t count);
    void SetSearch(CatalogueIndex* index, CatalogueIndex::Initials which, std::string_view prefix);
    bool Fill(size_t upTo);

    CatalogueIndex* m_index = nullptr;
    Kind m_kind = Kind::Empty;
    size_t m_count = 0;
    const uint32_t* m_range = nullptr;
    // Search: the matching songs in catalogue order, each singer taken at its first song.
    SongView m_songs;
    size_t m_songAt = 0;
    std::vector<uint32_t> m_found;
    bool m_done = true;
    std::vector<uint32_t> m_stamp;  // per singer: the search that took it
    uint32_t m_stampGen = 0;
};

}  // namespace ktv
