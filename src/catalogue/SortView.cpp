/*
 * Serves singer entries from a range of singer groups, from all groups in order, or from a search.
 * A search runs on an inner SongView: Fill pulls matching songs from it in steps, maps each to its
 * singer and keeps a singer at first sight, so singers stand in the order of their first matching
 * song. m_songAt, m_found and the stamps carry that progress from one page to the next until
 * SetSearch starts anew.
 */
#include "catalogue/SortView.h"

#include <algorithm>

#include "catalogue/CatalogueImage.h"
#include "catalogue/SongDataManager.h"

namespace ktv {

size_t SortView::size() {
    return Retrying([&] { return SizeChecked(); }, [this] { Clear(nullptr); });
}

size_t SortView::Page(size_t first, size_t count, std::vector<SortData>& out) {
    return Retrying([&] { return PageChecked(first, count, out); }, [this] { Clear(nullptr); });
}

void SortView::Clear(CatalogueIndex* index) {
    m_index = index;
    m_kind = Kind::Empty;
    m_count = 0;
    m_range = nullptr;
    m_found.clear();
    m_done = true;
}

void SortView::SetRange(CatalogueIndex* index, const uint32_t* groups, size_t count) {
    Clear(index);
    m_kind = Kind::Range;
    m_range = groups;
    m_count = count;
}

void SortView::SetIota(CatalogueIndex* index, size_t count) {
    Clear(index);
    m_kind = Kind::Iota;
    m_count = count;
}

void SortView::SetSearch(CatalogueIndex* index, CatalogueIndex::Initials which, std::string_view prefix) {
    Clear(index);
    m_kind = Kind::Search;
    m_songs.SetPrefix(index, which, prefix);
    m_songAt = 0;
    m_done = false;
    const size_t singers = index->GroupCount(CatalogueIndex::kSinger);
    if (m_stamp.size() != singers) {
        m_stamp.assign(singers, 0);
        m_stampGen = 0;
    }
    // A singer counts as seen when its stamp equals the current generation, so a new search
    // forgets them all with one increment instead of clearing the array. Generation 0 is skipped
    // because it marks a singer never stamped.
    if (++m_stampGen == 0) {  // wrapped: old stamps could collide
        std::fill(m_stamp.begin(), m_stamp.end(), 0);
        m_stampGen = 1;
    }
}

// Songs by singers 4, 4, 2, 4 yield the list 4, 2. The inner loop stops as soon as upTo singers
// are known and leaves m_songAt on the next unread song.
bool SortView::Fill(size_t upTo) {
    if (m_kind != Kind::Search) return m_count >= upTo;
    const auto singerOf = m_index->SingerOfSong();
    constexpr size_t kStep = 32;
    while (m_found.size() < upTo && !m_done) {
        const bool more = m_songs.Fill(m_songAt + kStep);
        // A Prefix view knows only the songs found so far; its other kinds have the full count at
        // once.
        const size_t have = m_songs.m_kind == SongView::Kind::Prefix ? m_songs.m_found.size() : m_songs.m_count;
        for (; m_songAt < have && m_found.size() < upTo; ++m_songAt) {
            const uint32_t song = m_songs.IndexAt(m_songAt);
            if (song >= singerOf.size() || singerOf[song] >= m_stamp.size())
                throw CatalogueDamaged("catalogue index: singer out of range");
            const uint32_t s = singerOf[song];
            if (m_stamp[s] != m_stampGen) {
                m_stamp[s] = m_stampGen;
                m_found.push_back(s);
            }
        }
        // Both tests are needed: the song view may have ended while the loop above stopped early
        // at upTo with songs still unread.
        if (!more && m_songAt >= have) {
            m_done = true;
            m_count = m_found.size();
        }
    }
    return m_found.size() >= upTo;
}

size_t SortView::SizeChecked() {
    if (m_kind == Kind::Search && !m_done) Fill(SIZE_MAX);
    return m_count;
}

size_t SortView::PageChecked(size_t first, size_t count, std::vector<SortData>& out) {
    out.clear();
    const size_t want = count > SIZE_MAX - first ? SIZE_MAX : first + count;
    size_t end;
    if (m_kind == Kind::Search) {
        Fill(want);
        end = std::min(want, m_found.size());
    } else {
        end = std::min(want, m_count);
    }
    // Also keeps end - first below from wrapping when the page starts past the end.
    if (first >= end) return 0;
    static const Str kSinger("singer");
    out.reserve(end - first);
    for (size_t p = first; p < end; ++p) {
        const uint32_t g = m_kind == Kind::Range ? m_range[p] : m_kind == Kind::Iota ? uint32_t(p) : m_found[p];
        const Str name = m_index->GroupValue(CatalogueIndex::kSinger, g);
        // The index is the place in the whole result, not in the page: a page starting at position
        // 20 begins with 21.
        out.push_back(SortData{int32_t(p + 1), SortType::Singer, kSinger, name, name, false});
    }
    return out.size();
}

}  // namespace ktv
