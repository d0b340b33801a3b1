#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace ktv {

// The reply envelope of every member web API form call.
struct RtJson {
    bool result = false;
    std::string jsonData;  // a JSON text carried as a string; empty when nothing is carried
    std::string message;   // shown to the user by most calls

    // A JSON object with a boolean "result"; "jsonData" and "message" are strings when present
    // (missing ones stay empty). Anything else is not the envelope and gives none.
    static std::optional<RtJson> FromJson(std::string_view text);
};

}  // namespace ktv
