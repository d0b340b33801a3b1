/*
 * Stores a view's query and, after damage, has the owner fall back before running that query
 * again.
 */
#include "catalogue/ViewQuery.h"

#include "catalogue/CatalogueImage.h"
#include "catalogue/SongDataManager.h"

namespace ktv {

void ViewQuery::Remember(SongDataManager* owner, int query, std::string_view text, SortType sortType) {
    m_owner = owner;
    m_query = query;
    m_queryText.assign(text);
    m_querySort = sortType;
}

void ViewQuery::Requery(const CatalogueDamaged& damage) {
    if (!m_owner) return;
    // The requery refills this view and can reassign m_queryText, so it gets a copy.
    const std::string text = m_queryText;
    m_owner->FallBack(damage.what());
    m_owner->Requery(SongDataManager::Query(m_query), text, m_querySort);
}

}  // namespace ktv
