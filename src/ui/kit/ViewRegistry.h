#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ktv {

class ViewFields;
class ViewList;

// Where a view finds a model object by its hierarchical id ("main/menu/order"): every
// control registers its fields here for as long as it lives. Generation() changes whenever
// an object comes or goes, so a view that looked one up can look again.
class ViewRegistry {
public:
    void Add(const std::string& id, const ViewFields* fields);
    void Remove(const std::string& id, const ViewFields* fields);  // only when it is still that one
    const ViewFields* Find(std::string_view id) const;

    void AddList(const std::string& id, ViewList* list);
    void RemoveList(const std::string& id, const ViewList* list);
    ViewList* FindList(std::string_view id) const;

    uint64_t Generation() const { return m_generation; }
    size_t Size() const { return m_objects.size(); }

private:
    std::unordered_map<std::string, const ViewFields*> m_objects;
    std::unordered_map<std::string, ViewList*> m_lists;
    uint64_t m_generation = 0;
};

// Keeps one object registered for the lifetime of its owner.
class ViewRegistration {
public:
    ViewRegistration(ViewRegistry& registry, std::string id, const ViewFields& fields);
    ~ViewRegistration();
    ViewRegistration(const ViewRegistration&) = delete;
    ViewRegistration& operator=(const ViewRegistration&) = delete;

private:
    ViewRegistry& m_registry;
    std::string m_id;
    const ViewFields& m_fields;
};

class ViewListRegistration {
public:
    ViewListRegistration(ViewRegistry& registry, std::string id, ViewList& list);
    ~ViewListRegistration();
    ViewListRegistration(const ViewListRegistration&) = delete;
    ViewListRegistration& operator=(const ViewListRegistration&) = delete;

private:
    ViewRegistry& m_registry;
    std::string m_id;
    ViewList& m_list;
};

}  // namespace ktv
