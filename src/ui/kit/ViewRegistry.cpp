/*
 * Maps string ids to objects it doesn't own, with separate tables for fields and lists but one
 * generation counter for both. ViewBridge::Sync compares that counter to decide whether to look
 * its ids up again. The registration classes add in their constructor and remove in their
 * destructor, so an entry goes no later than its registration does.
 */
#include "ui/kit/ViewRegistry.h"

#include "app/Log.h"

namespace ktv {

namespace {
template <typename Map>
auto FindIn(const Map& map, std::string_view id) -> typename Map::mapped_type {
    // The map's key type is std::string, so the view is copied into one for the lookup.
    auto it = map.find(std::string(id));
    return it == map.end() ? nullptr : it->second;
}
}  // namespace

void ViewRegistry::Add(const std::string& id, const ViewFields* fields) {
    auto [it, added] = m_objects.emplace(id, fields);
    if (!added && it->second != fields) {
        // Ids name one control each; the newest wins so that views still find one.
        Debug::LogWarning("view id used twice: " + id);
        it->second = fields;
    }
    // Counts even when the same pointer is added again; a bridge object then finds its pointer
    // unchanged and returns early from Bind.
    ++m_generation;
}

void ViewRegistry::Remove(const std::string& id, const ViewFields* fields) {
    auto it = m_objects.find(id);
    // If A and then B add the same id, A's later removal finds B here and leaves it, so a replaced
    // owner can't unregister its successor.
    if (it == m_objects.end() || it->second != fields) return;
    m_objects.erase(it);
    ++m_generation;
}

const ViewFields* ViewRegistry::Find(std::string_view id) const { return FindIn(m_objects, id); }

void ViewRegistry::AddList(const std::string& id, ViewList* list) {
    // As in Add, the newest list takes over the id.
    m_lists[id] = list;
    ++m_generation;
}

void ViewRegistry::RemoveList(const std::string& id, const ViewList* list) {
    auto it = m_lists.find(id);
    if (it == m_lists.end() || it->second != list) return;
    m_lists.erase(it);
    ++m_generation;
}

ViewList* ViewRegistry::FindList(std::string_view id) const { return FindIn(m_lists, id); }

ViewRegistration::ViewRegistration(ViewRegistry& registry, std::string id, const ViewFields& fields)
    : m_registry(registry), m_id(std::move(id)), m_fields(fields) {
    m_registry.Add(m_id, &m_fields);
}

ViewRegistration::~ViewRegistration() { m_registry.Remove(m_id, &m_fields); }

ViewListRegistration::ViewListRegistration(ViewRegistry& registry, std::string id, ViewList& list)
    : m_registry(registry), m_id(std::move(id)), m_list(list) {
    m_registry.AddList(m_id, &m_list);
}

ViewListRegistration::~ViewListRegistration() { m_registry.RemoveList(m_id, &m_list); }

}  // namespace ktv
