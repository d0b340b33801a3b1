/*
 * Checks the outer layer of a server reply; jsonData stays unparsed text, so its contents need a
 * second parse by the caller.
 */
#include "online/member/RtJson.h"

#include <nlohmann/json.hpp>

namespace ktv {

std::optional<RtJson> RtJson::FromJson(std::string_view text) {
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    auto result = j.find("result");
    if (result == j.end() || !result->is_boolean()) return std::nullopt;
    RtJson rt;
    rt.result = result->get<bool>();
    // Null counts as missing, while a number or a nested object under either key rejects the whole
    // reply.
    for (auto [key, field] : {std::pair{"jsonData", &rt.jsonData}, std::pair{"message", &rt.message}}) {
        auto it = j.find(key);
        if (it == j.end() || it->is_null()) continue;
        if (!it->is_string()) return std::nullopt;
        *field = it->get<std::string>();
    }
    return rt;
}

}  // namespace ktv
