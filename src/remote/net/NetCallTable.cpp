/*
 * Stores the calls by id and finds them again for dispatch; a duplicate id is reported by Insert,
 * and Add passes that report to Abort.
 */
#include "remote/net/NetCallTable.h"

#include <cstdio>
#include <cstdlib>

#include "app/Log.h"

namespace ktv {

namespace {
std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}
}  // namespace

std::optional<std::string> NetCallTable::Insert(Entry entry) {
    auto it = m_entries.find(entry.hash);
    if (it != m_entries.end()) {
        return "duplicate call id " + Hex(entry.hash) + ": \"" + it->second.signature + "\" and \"" + entry.signature +
               "\"";
    }
    // Copied out first, because the entry is moved from in the next call.
    uint32_t hash = entry.hash;
    m_entries.emplace(hash, std::move(entry));
    return std::nullopt;
}

const NetCallTable::Entry* NetCallTable::Find(uint32_t hash) const {
    auto it = m_entries.find(hash);
    // The pointer stays valid when more calls are added, since an unordered_map does not move its
    // elements.
    return it == m_entries.end() ? nullptr : &it->second;
}

void NetCallTable::Abort(const std::string& message) {
    Debug::LogError("Remote call table: " + message);
    std::fprintf(stderr, "ktv: remote call table: %s\n", message.c_str());
    std::abort();
}

}  // namespace ktv
