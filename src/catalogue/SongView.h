#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/CatalogueIndex.h"
#include "catalogue/SongData.h"
#include "catalogue/SortData.h"
#include "catalogue/ViewQuery.h"

namespace ktv {

class SongDataManager;
class CatalogueDamaged;

// A query's song result handed out without copying it: a range over one of the catalogue's
// precomputed orders, or a result filled lazily only as far as the pages asked for. The songs,
// their order and the count are exactly those of the matching SongDataManager::Get... list.
// A screen asks for the count and one page; a page costs what it holds, not what the whole
// result holds. SongDataManager owns one view per kind and reuses it for the next query of that
// kind (like the result lists). Main thread only.
class SongView : public ViewQuery {
public:
    // Number of songs in the result. Exact; for a free-text search it completes the search.
    size_t size();
    bool empty() { return size() == 0; }
    // Songs [first, first + count) of the result (fewer at its end) into out, which is cleared
    // first; returns how many.
    size_t Page(size_t first, size_t count, std::vector<SongRef>& out);
    // The song at a position of the result, or null past its end.
    SongRef At(size_t position);

private:
    friend class SongDataManager;
    friend class SortView;
    size_t PageChecked(size_t first, size_t count, std::vector<SongRef>& out);
    SongRef AtChecked(size_t position);
    size_t SizeChecked();
    // The query that made this view, asked again on the checked records when a part of the
    // opened asset fails its check while a page is read.
    enum class Kind { Empty, Range, Iota, TwiceIota, Prefix, FreeText };

    void Clear(CatalogueIndex* index);
    void SetRange(CatalogueIndex* index, const uint32_t* begin, size_t count);
    void SetIota(CatalogueIndex* index, size_t count, bool twice);
    void SetPrefix(CatalogueIndex* index, CatalogueIndex::Initials which, std::string_view prefix);
    void SetFreeText(CatalogueIndex* index, std::string_view text);
    // Makes positions [0, upTo) known where the result has them; false when it ends before.
    bool Fill(size_t upTo);
    uint32_t IndexAt(size_t position) const;  // position < the filled size or the known count

    CatalogueIndex* m_index = nullptr;
    Kind m_kind = Kind::Empty;
    size_t m_count = 0;  // known count (all kinds but FreeText before it is done)
    const uint32_t* m_range = nullptr;
    // Lazily filled results: the songs found so far, in result order.
    std::vector<uint32_t> m_found;
    bool m_done = true;
    // Prefix: scanning the catalogue in order for songs whose key lies in [lo, hi).
    const uint32_t* m_keyOfSong = nullptr;
    CatalogueIndex::KeyRange m_keys;
    size_t m_scanAt = 0;
    // Free text: titles first (resumable), then the singer part in one go.
    std::string m_text;
    CatalogueIndex::TextCursor m_cursor;
    bool m_inSingers = false;
    std::vector<uint32_t> m_scratch;
};

}  // namespace ktv
