/*
 * Converts a record to and from JSON by walking SongFields(), so a string, int or bool added to
 * that table takes part without a change here. Bad text does not make writing fail. Reading fills
 * a fresh record and returns it only once the known members present have passed their checks, so a
 * caller never receives a half-read song.
 */
#include "catalogue/SongDataJson.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

namespace ktv {

namespace {
void SetError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}
}  // namespace

std::string SongDataToJson(const SongData& song) {
    // ordered_json keeps members in the order they are inserted; the plain json type would sort
    // them by name.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const SongField& f : SongFields()) {
        switch (f.type) {
            case SongFieldType::String: j[f.name] = (song.*f.str).view(); break;
            case SongFieldType::Int: j[f.name] = song.*f.i32; break;
            case SongFieldType::Bool: j[f.name] = song.*f.b; break;
            case SongFieldType::DateTime: break;  // parsed at load, never part of the text
        }
    }
    // Indent -1 gives one line, false leaves non-ASCII text unescaped, and the replace handler
    // stands in for the default, which throws on invalid UTF-8.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<SongData> SongDataFromJson(std::string_view text, std::string* error) {
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        SetError(error, std::string("song text is not JSON: ") + e.what());
        return std::nullopt;
    }
    if (!j.is_object()) {
        SetError(error, std::string("song text is not a JSON object but ") + j.type_name());
        return std::nullopt;
    }
    SongData song;
    // Going by the table and not by the text is what makes unknown members drop out unseen.
    for (const SongField& f : SongFields()) {
        if (f.type == SongFieldType::DateTime) continue;
        auto it = j.find(f.name);
        if (it == j.end()) continue;
        const nlohmann::json& v = *it;
        switch (f.type) {
            case SongFieldType::String:
                if (v.is_null()) break;
                if (!v.is_string()) {
                    SetError(error, std::string("song member ") + f.name + " must be a string, not " + v.type_name());
                    return std::nullopt;
                }
                song.*f.str = Str(v.get_ref<const std::string&>());
                break;
            case SongFieldType::Int: {
                bool ok = false;
                int64_t value = 0;
                // The parser stores non-negative integers as unsigned, so 3000000000 lands here
                // and fails the limit, while -5 takes the signed branch. A value such as 1.5 takes
                // neither and leaves ok false.
                if (v.is_number_unsigned()) {
                    uint64_t u = v.get<uint64_t>();
                    ok = u <= uint64_t(std::numeric_limits<int32_t>::max());
                    value = static_cast<int64_t>(u);
                } else if (v.is_number_integer()) {
                    value = v.get<int64_t>();
                    ok = value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
                }
                if (!ok) {
                    SetError(error, std::string("song member ") + f.name + " must be a 32-bit integer, not " +
                                        (v.is_number() ? v.dump() : std::string(v.type_name())));
                    return std::nullopt;
                }
                // The range was checked above, so the narrowing loses nothing.
                song.*f.i32 = static_cast<int32_t>(value);
                break;
            }
            case SongFieldType::Bool:
                if (!v.is_boolean()) {
                    SetError(error, std::string("song member ") + f.name + " must be true or false, not " + v.type_name());
                    return std::nullopt;
                }
                song.*f.b = v.get<bool>();
                break;
            case SongFieldType::DateTime: break;
        }
    }
    return song;
}

}  // namespace ktv
