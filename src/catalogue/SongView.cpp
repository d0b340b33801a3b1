/*
 * Answers size, page and position requests over one query result. A Set call resets the view
 * through Clear and picks a kind: Range and the two Iota kinds derive a song index straight from
 * the position, while Prefix and FreeText read m_found, which Fill extends on demand. Fill keeps
 * its place between calls, so a later page continues where an earlier one stopped. The public
 * calls run their Checked counterparts through Retrying and hand it a Clear as well.
 */
#include "catalogue/SongView.h"

#include <algorithm>

#include "catalogue/CatalogueImage.h"
#include "catalogue/SongDataManager.h"

namespace ktv {

size_t SongView::size() {
    return Retrying([&] { return SizeChecked(); }, [this] { Clear(nullptr); });
}

size_t SongView::Page(size_t first, size_t count, std::vector<SongRef>& out) {
    return Retrying([&] { return PageChecked(first, count, out); }, [this] { Clear(nullptr); });
}

SongRef SongView::At(size_t position) {
    return Retrying([&] { return AtChecked(position); }, [this] { Clear(nullptr); });
}

// With a null index the view is still usable: it is Empty with count 0, so size, Page and At
// return before they would touch m_index.
void SongView::Clear(CatalogueIndex* index) {
    m_index = index;
    m_kind = Kind::Empty;
    m_count = 0;
    m_range = nullptr;
    m_found.clear();
    m_done = true;
}

// Only the pointer is kept, so the array must stay in place until the view is set again.
void SongView::SetRange(CatalogueIndex* index, const uint32_t* begin, size_t count) {
    Clear(index);
    m_kind = Kind::Range;
    m_range = begin;
    m_count = count;
}

void SongView::SetIota(CatalogueIndex* index, size_t count, bool twice) {
    Clear(index);
    m_kind = twice ? Kind::TwiceIota : Kind::Iota;
    m_count = twice ? 2 * count : count;
}

void SongView::SetPrefix(CatalogueIndex* index, CatalogueIndex::Initials which, std::string_view prefix) {
    Clear(index);
    const CatalogueIndex::KeyRange keys = index->PrefixRange(which, prefix);
    const size_t n = index->size();
    const size_t count = keys.count();
    if (count == n) {  // every song matches (the empty text does): the catalogue order itself
        SetIota(index, n, false);
        return;
    }
    m_kind = Kind::Prefix;
    m_count = count;
    m_keys = keys;
    // Two ways to the songs in catalogue order: sort the matches (cost grows with the count),
    // or walk the catalogue and keep the songs whose key is in range (a page of P songs costs
    // about P * n / count steps). Walk when the matches are many, so a first page stays short.
    constexpr size_t kPageGuess = 16;
    // With 10,000 songs the bound is 160,000: 400 matches are sorted, since 400 * 400 does not
    // exceed it, and 401 are walked. Up to 64 matches are sorted whatever the catalogue size.
    if (count > 64 && kPageGuess * n < count * count) {
        m_keyOfSong = index->KeyOfSong(which);
        m_scanAt = 0;
        m_done = false;
    } else {
        const uint32_t* songs = index->PrefixSongs(which);
        index->SongsInOrder(songs + keys.first, songs + keys.last, m_found);
        m_done = true;
    }
}

void SongView::SetFreeText(CatalogueIndex* index, std::string_view text) {
    Clear(index);
    if (text.empty()) {  // every title and every singer name contains it
        SetIota(index, index->size(), true);
        return;
    }
    m_kind = Kind::FreeText;
    // Copied because later Fill calls still search for it, when the caller's text may be gone.
    m_text.assign(text);
    m_cursor = {};
    m_inSingers = false;
    m_done = false;
}

bool SongView::Fill(size_t upTo) {
    while (m_found.size() < upTo && !m_done) {
        if (m_kind == Kind::Prefix) {
            const size_t n = m_index->size();
            const uint32_t lo = m_keys.lo, hi = m_keys.hi;
            const uint32_t* key = m_keyOfSong;
            size_t i = m_scanAt;
            // One unsigned comparison tests both ends of [lo, hi). With lo 5 and hi 8, key 7 gives
            // 2 < 3 and matches, while key 4 wraps to 4294967295 and does not.
            for (; i < n && m_found.size() < upTo; ++i)
                if (key[i] - lo < hi - lo) m_found.push_back(uint32_t(i));
            m_scanAt = i;
            if (i == n || m_found.size() == m_count) m_done = true;
        } else if (m_kind == Kind::FreeText) {
            if (!m_inSingers) {
                uint32_t song;
                while (m_found.size() < upTo && m_index->NextTitleMatch(m_text, m_cursor, song)) m_found.push_back(song);
                // Leaves m_inSingers false, so the next call resumes the titles at m_cursor. Going
                // on here would put singer matches ahead of the remaining titles.
                if (m_found.size() >= upTo) break;
                m_inSingers = true;
            }
            // The singer matches are appended whole, so m_found can grow past upTo; PageChecked
            // cuts its end back for that reason.
            m_index->SubstringMatches(true, m_text, m_scratch);
            m_found.insert(m_found.end(), m_scratch.begin(), m_scratch.end());
            m_count = m_found.size();
            m_done = true;
        } else {
            m_done = true;
        }
    }
    // For the lazy kinds m_count cannot answer this: Prefix knows its total before the songs are
    // found, and FreeText has 0 there until it is done.
    const bool lazy = m_kind == Kind::Prefix || m_kind == Kind::FreeText;
    return (lazy ? m_found.size() : m_count) >= upTo;
}

uint32_t SongView::IndexAt(size_t position) const {
    switch (m_kind) {
        case Kind::Range: return m_range[position];
        case Kind::Iota: return uint32_t(position);
        // With 3 songs, positions 0 to 5 give 0, 1, 2, 0, 1, 2.
        case Kind::TwiceIota: return uint32_t(position % m_index->size());
        default: return m_found[position];
    }
}

size_t SongView::SizeChecked() {
    if (m_kind == Kind::FreeText && !m_done) Fill(SIZE_MAX);
    return m_count;
}

size_t SongView::PageChecked(size_t first, size_t count, std::vector<SongRef>& out) {
    out.clear();
    size_t end;
    if (m_kind == Kind::Prefix || m_kind == Kind::FreeText) {
        const size_t want = count > SIZE_MAX - first ? SIZE_MAX : first + count;
        Fill(want);
        end = std::min(want, m_found.size());
    } else {
        // Clamped without an overflowing sum. With 10 songs, first 8 and count 5 end at 8 + 2 =
        // 10; first 12 ends at 12, an empty page.
        end = first + std::min(count, m_count - std::min(first, m_count));
    }
    for (size_t p = first; p < end; ++p) out.push_back(m_index->Song(IndexAt(p)));
    return out.size();
}

SongRef SongView::AtChecked(size_t position) {
    if (m_kind == Kind::Prefix || m_kind == Kind::FreeText) {
        // SIZE_MAX + 1 would wrap to 0, a length that Fill reports as reached.
        if (position == SIZE_MAX || !Fill(position + 1)) return nullptr;
    } else if (position >= m_count) {
        return nullptr;
    }
    return m_index->Song(IndexAt(position));
}

}  // namespace ktv
