/*
 * Looks into JSON of unknown shape, reporting a missing field or an unexpected kind as a null
 * pointer or false instead of throwing.
 */
#include "online/web/JsonExtensions.h"

namespace ktv {

JTokenType JsonExtensions::TokenType(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::object: return JTokenType::Object;
        case nlohmann::json::value_t::array: return JTokenType::Array;
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: return JTokenType::Integer;
        // The parser reads 5.0 as a float, so it does not pass as Integer.
        case nlohmann::json::value_t::number_float: return JTokenType::Float;
        case nlohmann::json::value_t::string: return JTokenType::String;
        case nlohmann::json::value_t::boolean: return JTokenType::Boolean;
        case nlohmann::json::value_t::null: return JTokenType::Null;
        default: return JTokenType::None;
    }
}

const nlohmann::json* JsonExtensions::Field(const nlohmann::json& o, std::string_view field) {
    if (!o.is_object()) return nullptr;
    auto it = o.find(field);
    // The pointer leads into o and is good only while o lives unchanged. A field holding an
    // explicit null gives a non-null pointer, of kind Null.
    return it == o.end() ? nullptr : &*it;
}

bool JsonExtensions::IsValidField(const nlohmann::json* o, std::string_view field, JTokenType kind) {
    if (!o) return false;
    const nlohmann::json* f = Field(*o, field);
    return f && TokenType(*f) == kind;
}

}  // namespace ktv
