#pragma once
#include <string>
#include <string_view>

#include "catalogue/CatalogueImage.h"
#include "catalogue/SortData.h"

namespace ktv {

class SongDataManager;

// What a view remembers of the query it answers, so that when the mapped catalogue it reads
// turns out damaged the catalogue can fall back to the records that pass and run it again.
class ViewQuery {
protected:
    void Remember(SongDataManager* owner, int query, std::string_view text, SortType sortType);
    // Falls back and runs the remembered query again (which refills the view).
    void Requery(const CatalogueDamaged& damage);

    // f() once; if the catalogue meets damage, clear() the view, requery, and f() again.
    template <typename F, typename Clear>
    auto Retrying(F&& f, Clear&& clear) {
        try {
            return f();
        } catch (const CatalogueDamaged& e) {
            clear();
            Requery(e);
        }
        return f();
    }

private:
    SongDataManager* m_owner = nullptr;
    int m_query = 0;
    std::string m_queryText;
    SortType m_querySort = SortType::Singer;
};

}  // namespace ktv
