/*
 * Turns JSON texts into records, giving none instead of throwing on bad input. Parsing runs with
 * exceptions off, so broken text becomes a discarded value that fails the object check. Fields
 * pass through two helpers that return false just for a present value of the wrong type or range,
 * so the readers can chain them with && and drop the record at the first bad field.
 */
#include "online/member/MemberJson.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "app/Log.h"

namespace ktv {

namespace {

using json = nlohmann::json;

// True does not mean something was read: a missing key or null leaves out untouched, so the
// record's default survives.
bool ReadString(const json& j, const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// Text such as "5" and fractions such as 5.0 fail, and so does 2147483648, one above the int32_t
// limit.
bool ReadInt(const json& j, const char* key, int32_t& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (it->is_number_integer()) {
        auto v = it->get<int64_t>();
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
        out = static_cast<int32_t>(v);
        return true;
    }
    if (it->is_number_unsigned()) {
        auto v = it->get<uint64_t>();
        if (v > uint64_t(std::numeric_limits<int32_t>::max())) return false;
        out = static_cast<int32_t>(v);
        return true;
    }
    return false;
}

std::optional<SongRequestData> SongRequestOf(const json& j) {
    if (!j.is_object()) return std::nullopt;
    SongRequestData d;
    if (!ReadInt(j, "id", d.id) || !ReadInt(j, "songID", d.songID) || !ReadInt(j, "count", d.count))
        return std::nullopt;
    return d;
}

}  // namespace

std::optional<MemberData> MemberJson::ReadMemberData(std::string_view text) {
    json j = json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    MemberData m;
    bool ok = ReadString(j, "id", m.id) && ReadString(j, "account", m.account) && ReadString(j, "email", m.email) &&
              ReadString(j, "username", m.username) && ReadString(j, "birthday", m.birthday) &&
              ReadInt(j, "gender", m.gender) && ReadString(j, "submit_time", m.submit_time);
    if (!ok) return std::nullopt;
    return m;
}

std::optional<SongRequestData> MemberJson::ReadSongRequestData(std::string_view text) {
    return SongRequestOf(json::parse(text, nullptr, false));
}

std::optional<SongRequestList> MemberJson::ReadSongRequestList(std::string_view text) {
    json j = json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    auto it = j.find("songRequestList");
    if (it == j.end() || !it->is_array()) return std::nullopt;
    SongRequestList list;
    // A bad entry costs just itself: [{"id":1}, 7] gives one record and logs the 7. An empty array
    // gives an empty list, not none.
    for (const json& entry : *it) {
        if (auto d = SongRequestOf(entry)) list.songRequestList.push_back(*d);
        else Debug::LogWarning("Song request entry skipped: " + entry.dump());
    }
    return list;
}

}  // namespace ktv
