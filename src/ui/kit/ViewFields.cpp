/*
 * Keeps named getters and named actions in lists that views query by name. The typed helpers wrap
 * a variable in a getter and hand it to Field, so a read gives the present value, not the one at
 * registration. Lookups scan from the front, so the first entry with a given name wins.
 */
#include "ui/kit/ViewFields.h"

namespace ktv {

ViewFields& ViewFields::Field(std::string name, Getter get) {
    m_fields.emplace_back(std::move(name), std::move(get));
    // Runs parallel to m_fields, one flag per field at the same index; Constant relies on this to
    // flip the last one.
    m_constant.push_back(false);
    return *this;
}

ViewFields& ViewFields::Constant(std::string name, ViewValue value) {
    Field(std::move(name), [value = std::move(value)] { return value; });
    m_constant.back() = true;
    return *this;
}

// Keeps a reference, as Text and Number do: the variable must outlive these fields and stay at its
// address.
ViewFields& ViewFields::Flag(std::string name, const bool& value) {
    return Field(std::move(name), [&value] { return ViewValue(value); });
}

ViewFields& ViewFields::Text(std::string name, const std::string& value) {
    return Field(std::move(name), [&value] { return ViewValue(value); });
}

ViewFields& ViewFields::Number(std::string name, const int& value) {
    return Field(std::move(name), [&value] { return ViewValue(int64_t(value)); });
}

ViewFields& ViewFields::Number(std::string name, const float& value) {
    return Field(std::move(name), [&value] { return ViewValue(double(value)); });
}

ViewFields& ViewFields::Do(std::string name, std::function<void()> action) {
    // Wrapped to the signature with arguments, which it ignores, so that Call can treat all
    // actions alike.
    m_actions.emplace_back(std::move(name), [action = std::move(action)](const ViewArgs&) { action(); });
    return *this;
}

ViewFields& ViewFields::Do(std::string name, Action action) {
    m_actions.emplace_back(std::move(name), std::move(action));
    return *this;
}

// An unknown name gives a default-constructed value, not an error.
ViewValue ViewFields::Get(std::string_view name) const {
    for (auto& [n, get] : m_fields)
        if (n == name) return get();
    return {};
}

bool ViewFields::Call(std::string_view name, const ViewArgs& args) const {
    for (auto& [n, action] : m_actions) {
        if (n == name) {
            action(args);
            return true;
        }
    }
    return false;
}

// Does not convert: a value that holds a number or a bool gives empty text.
std::string ViewText(const ViewValue& v) {
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    return {};
}

// A double is cut towards zero (2.9 gives 2, -2.9 gives -2) and a bool gives 1 or 0; other types,
// text such as "5" included, give the fallback.
int64_t ViewInt(const ViewValue& v, int64_t fallback) {
    if (auto* i = std::get_if<int64_t>(&v)) return *i;
    if (auto* d = std::get_if<double>(&v)) return static_cast<int64_t>(*d);
    if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    return fallback;
}

}  // namespace ktv
