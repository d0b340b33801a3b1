#pragma once
#include <exception>
#include <nlohmann/json.hpp>
#include <string_view>

namespace ktv {

// The kind of a JSON token. Integers are one kind whatever their sign (the parser keeps
// signed and unsigned apart).
enum class JTokenType { None, Object, Array, Integer, Float, String, Boolean, Null };

// Defensive reads of JSON from outside: a missing node, a missing field or a field of another
// kind gives the caller's default instead of an exception.
class JsonExtensions {
public:
    static JTokenType TokenType(const nlohmann::json& value);

    // o is present, is an object, has the field, and the field is of the kind.
    static bool IsValidField(const nlohmann::json* o, std::string_view field, JTokenType kind);
    // The same, and the field's value equals value.
    template <typename T>
    static bool IsValidField(const nlohmann::json* o, std::string_view field, JTokenType kind, const T& value) {
        if (!IsValidField(o, field, kind)) return false;
        try {
            return o->find(field)->template get<T>() == value;
        } catch (const std::exception&) {
            return false;
        }
    }
    // v's value when v is present and of the kind, else defaultValue.
    template <typename T>
    static T ToValidValue(const nlohmann::json* v, JTokenType kind, T defaultValue) {
        if (!v || TokenType(*v) != kind) return defaultValue;
        try {
            return v->template get<T>();
        } catch (const std::exception&) {
            return defaultValue;
        }
    }
    // The field of an object, or null.
    static const nlohmann::json* Field(const nlohmann::json& o, std::string_view field);
};

}  // namespace ktv
