#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ktv {

// A value a view may read: what a label, a flag, a fill or a picture key needs.
using ViewValue = std::variant<std::monostate, bool, int64_t, double, std::string, std::vector<std::string>>;
using ViewArgs = std::vector<ViewValue>;

// What a view may read of a model object and what it may ask it to do, declared once by the
// model (name -> getter, name -> action). The bridge reads the fields after every frame and
// tells the view the ones that changed; it holds no rules of its own.
class ViewFields {
public:
    using Getter = std::function<ViewValue()>;
    using Action = std::function<void(const ViewArgs&)>;

    ViewFields& Field(std::string name, Getter get);
    // A value that never changes (an id, a static text): a view reads it once.
    ViewFields& Constant(std::string name, ViewValue value);
    ViewFields& Flag(std::string name, const bool& value);
    ViewFields& Text(std::string name, const std::string& value);
    ViewFields& Number(std::string name, const int& value);
    ViewFields& Number(std::string name, const float& value);
    ViewFields& Do(std::string name, std::function<void()> action);
    ViewFields& Do(std::string name, Action action);

    const std::vector<std::pair<std::string, Getter>>& Fields() const { return m_fields; }
    bool IsConstant(size_t field) const { return field < m_constant.size() && m_constant[field]; }
    const std::vector<std::pair<std::string, Action>>& Actions() const { return m_actions; }
    ViewValue Get(std::string_view name) const;  // monostate for an unknown name
    // Runs the named action; false (and nothing runs) for an unknown name.
    bool Call(std::string_view name, const ViewArgs& args = {}) const;

private:
    std::vector<std::pair<std::string, Getter>> m_fields;
    std::vector<bool> m_constant;  // by field
    std::vector<std::pair<std::string, Action>> m_actions;
};

// A list a view draws row by row: a count, the names of the row fields, and a fill step for
// the row being bound. version() changes whenever rows change, so a view refills only then.
class ViewList {
public:
    using Row = std::vector<ViewValue>;  // in the order of roles()
    std::vector<std::string> roles;
    std::function<size_t()> count;
    std::function<void(size_t index, Row& row)> fill;
    // Actions on one row: (name, index, args); false for an unknown name.
    std::function<bool(std::string_view name, size_t index, const ViewArgs& args)> call;

    uint64_t version() const { return m_version; }
    void Changed() { ++m_version; }

private:
    uint64_t m_version = 0;
};

// Helpers for getters and argument lists.
std::string ViewText(const ViewValue& v);
int64_t ViewInt(const ViewValue& v, int64_t fallback = 0);

}  // namespace ktv
