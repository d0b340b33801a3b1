/*
 * Turns TOML text into a Settings value, or into one error message that says where the text is
 * wrong. LoadSettingsFile reads the file and hands its text to ParseSettings, which walks the
 * parsed tables against a schema of section and key names, each paired with a small reader that
 * writes one field. Fields start at their defaults, so keys left out of the file keep them. A
 * reader reports a bad value by throwing SettingsError, which ParseSettings catches and returns as
 * the result's error.
 */
#include "app/Settings.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <toml++/toml.h>

namespace ktv {

// The lookup is by exact text: a key pinned under "host:443" is not found by asking for "host", so
// the caller must spell the name as the file does.
std::optional<std::string> Settings::PinnedKeyFor(const std::string& hostAndPort) const {
    auto it = pinnedKeys.find(hostAndPort);
    if (it == pinnedKeys.end()) return std::nullopt;
    return it->second;
}

namespace {

// Carries a finished message, position included, from a reader up to ParseSettings. It does not
// derive from std::exception, so only a handler naming this type, or a catch-all, stops it.
struct SettingsError {
    std::string message;
};

// Builds the "FILE:LINE:COLUMN" prefix from the start of the region, which is where the offending
// node begins.
std::string Where(const std::string& source, const toml::source_region& r) {
    return source + ":" + std::to_string(r.begin.line) + ":" + std::to_string(r.begin.column);
}

void ReadString(const toml::table& t, const char* key, std::string& out, const std::string& source) {
    const toml::node* n = t.get(key);
    // An absent key is no error: out keeps the default it came with. The other Read functions do
    // the same.
    if (!n) return;
    auto v = n->value<std::string>();
    if (!n->is_string() || !v) throw SettingsError{Where(source, n->source()) + ": " + key + " must be a string"};
    out = *v;
}

void ReadPort(const toml::table& t, const char* key, uint16_t& out, const std::string& source) {
    const toml::node* n = t.get(key);
    if (!n) return;
    auto v = n->value<int64_t>();
    // toml++'s value<int64_t>() also converts some other types, such as a float with a whole
    // value, so is_integer() is what rejects 8088.0. The range must be tested before the cast to
    // 16 bits, which would turn 70000 into 4464.
    if (!n->is_integer() || !v || *v < 1 || *v > 65535)
        throw SettingsError{Where(source, n->source()) + ": " + key + " must be a port number 1-65535"};
    out = static_cast<uint16_t>(*v);
}

void ReadBool(const toml::table& t, const char* key, bool& out, const std::string& source) {
    const toml::node* n = t.get(key);
    if (!n) return;
    auto v = n->value<bool>();
    // value<bool>() would accept an integer too; is_boolean() makes "enabled = 1" an error.
    if (!n->is_boolean() || !v) throw SettingsError{Where(source, n->source()) + ": " + key + " must be true or false"};
    out = *v;
}

// The bounds are inclusive and chosen by the caller. They must lie within 0 to UINT32_MAX, or the
// final cast could change a value that passed the check.
void ReadCount(const toml::table& t, const char* key, uint32_t& out, int64_t lo, int64_t hi,
               const std::string& source) {
    const toml::node* n = t.get(key);
    if (!n) return;
    auto v = n->value<int64_t>();
    if (!n->is_integer() || !v || *v < lo || *v > hi)
        throw SettingsError{Where(source, n->source()) + ": " + key + " must be a whole number " +
                            std::to_string(lo) + "-" + std::to_string(hi)};
    out = static_cast<uint32_t>(*v);
}

bool IsUpperHex(const std::string& s) {
    // Two digits make one byte, so an odd length cannot be whole bytes: "0AFF" passes, while
    // "0AF", "0aff" and an empty string fail.
    if (s.empty() || s.size() % 2) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

using Reader = std::function<void(const toml::table&, const std::string&)>;

}  // namespace

SettingsResult ParseSettings(const std::string& text, const std::string& source) {
    Settings s;
    toml::table root;
    try {
        root = toml::parse(text, source);
    } catch (const toml::parse_error& e) {
        return {std::nullopt, Where(source, e.source()) + ": " + std::string(e.description())};
    }
    // The readers capture s by reference and fill it directly, so the map must not outlive this
    // call. A new setting needs an entry here, or a file that uses it is refused as having an
    // unknown key.
    const std::map<std::string, std::map<std::string, Reader>> schema = {
        {"web", {{"api_host", [&](auto& t, auto& src) { ReadString(t, "api_host", s.apiHost, src); }}}},
        {"tls", {{"pinned", [&](auto& t, auto& src) {
                      // No null check is needed: a reader runs only for a key that the loop below
                      // has just found in this table.
                      const toml::node* n = t.get("pinned");
                      if (!n->is_table()) throw SettingsError{Where(src, n->source()) + ": pinned must be a table"};
                      for (auto&& [k, v] : *n->as_table()) {
                          auto key = v.template value<std::string>();
                          if (!v.is_string() || !key || !IsUpperHex(*key))
                              throw SettingsError{Where(src, v.source()) + ": pinned key for " + std::string(k.str()) +
                                                  " must be upper-case hexadecimal"};
                          s.pinnedKeys[std::string(k.str())] = *key;
                      }
                  }}}},
        {"content",
         {{"cdn_host", [&](auto& t, auto& src) { ReadString(t, "cdn_host", s.cdnHost, src); }},
          {"ftp_host", [&](auto& t, auto& src) { ReadString(t, "ftp_host", s.ftpHost, src); }},
          {"ftp_user", [&](auto& t, auto& src) { ReadString(t, "ftp_user", s.ftpUser, src); }},
          {"ftp_password", [&](auto& t, auto& src) { ReadString(t, "ftp_password", s.ftpPassword, src); }}}},
        {"video",
         {{"search_host", [&](auto& t, auto& src) { ReadString(t, "search_host", s.searchHost, src); }},
          {"extend_instance_url",
           [&](auto& t, auto& src) { ReadString(t, "extend_instance_url", s.extendInstanceUrl, src); }},
          {"registry_host", [&](auto& t, auto& src) { ReadString(t, "registry_host", s.registryHost, src); }},
          {"service_host", [&](auto& t, auto& src) { ReadString(t, "service_host", s.serviceHost, src); }}}},
        {"update",
         {{"version_url", [&](auto& t, auto& src) { ReadString(t, "version_url", s.versionUrl, src); }},
          {"home_page", [&](auto& t, auto& src) { ReadString(t, "home_page", s.homePage, src); }},
          {"beta_page", [&](auto& t, auto& src) { ReadString(t, "beta_page", s.betaPage, src); }}}},
        {"lan",
         {{"transport_port", [&](auto& t, auto& src) { ReadPort(t, "transport_port", s.transportPort, src); }},
          {"discovery_port", [&](auto& t, auto& src) { ReadPort(t, "discovery_port", s.discoveryPort, src); }},
          {"broadcast_address",
           [&](auto& t, auto& src) { ReadString(t, "broadcast_address", s.broadcastAddress, src); }},
          {"enabled", [&](auto& t, auto& src) { ReadBool(t, "enabled", s.lanEnabled, src); }},
          {"listen_address", [&](auto& t, auto& src) { ReadString(t, "listen_address", s.listenAddress, src); }},
          {"max_connections",
           [&](auto& t, auto& src) { ReadCount(t, "max_connections", s.maxConnections, 1, 100000, src); }}}},
        {"web_remote",
         {{"enabled", [&](auto& t, auto& src) { ReadBool(t, "enabled", s.webRemoteEnabled, src); }},
          {"port", [&](auto& t, auto& src) { ReadPort(t, "port", s.webRemotePort, src); }}}},
        {"device",
         {{"role", [&](auto& t, auto& src) {
               // The value is stored first and checked after; on a bad one the throw discards the
               // whole of s. The match is case-sensitive, so "TV" is refused.
               ReadString(t, "role", s.role, src);
               if (s.role != "tv" && s.role != "phone")
                   throw SettingsError{Where(src, t.get("role")->source()) + ": role must be \"tv\" or \"phone\""};
           }},
          {"serial_port", [&](auto& t, auto& src) { ReadString(t, "serial_port", s.serialPort, src); }}}},
        {"paths",
         {{"data_dir", [&](auto& t, auto& src) { ReadString(t, "data_dir", s.dataDir, src); }},
          {"assets_dir", [&](auto& t, auto& src) { ReadString(t, "assets_dir", s.assetsDir, src); }}}},
    };
    try {
        for (auto&& [section, node] : root) {
            auto it = schema.find(std::string(section.str()));
            // A key written above the first section header also ends up here, since it sits in the
            // root table: a bare role = "tv" is reported as unknown section [role].
            if (it == schema.end())
                throw SettingsError{Where(source, node.source()) + ": unknown section [" + std::string(section.str()) + "]"};
            if (!node.is_table())
                throw SettingsError{Where(source, node.source()) + ": " + std::string(section.str()) + " must be a table"};
            const toml::table& t = *node.as_table();
            for (auto&& [key, value] : t) {
                auto r = it->second.find(std::string(key.str()));
                if (r == it->second.end())
                    throw SettingsError{Where(source, value.source()) + ": unknown key " + std::string(section.str()) +
                                        "." + std::string(key.str())};
                // The reader gets the section's table rather than the value, and looks its key up
                // again by name.
                r->second(t, source);
            }
        }
        // This has to wait until every section is read, because either port may still be a
        // default: setting only transport_port = 7778 collides with the default discovery_port.
        if (s.transportPort == s.discoveryPort)
            throw SettingsError{source + ": lan.transport_port must differ from lan.discovery_port"};
    } catch (const SettingsError& e) {
        return {std::nullopt, e.message};
    }
    return {s, {}};
}

SettingsResult LoadSettingsFile(const std::string& path) {
    std::error_code ec;
    // With the error_code overload a failed lookup does not throw; it counts as no file, and the
    // defaults are returned.
    if (!std::filesystem::exists(path, ec)) return {Settings{}, {}};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {std::nullopt, path + ": cannot be read"};
    std::stringstream ss;
    ss << in.rdbuf();
    // An empty file gives empty text, which is valid TOML without sections, so it also results in
    // the defaults.
    SettingsResult result = ParseSettings(ss.str(), path);
    // Permissions matter only once parsing has succeeded and a password was really set; other
    // files are not checked.
    if (result.settings && !result.settings->ftpPassword.empty()) {
        auto perms = std::filesystem::status(path, ec).permissions();
        using P = std::filesystem::perms;
        // Either read bit is enough: mode 640 warns, 600 does not. ec is tested first because a
        // failed status call yields no real permissions to judge.
        if (!ec && (perms & (P::group_read | P::others_read)) != P::none)
            result.warning = path + " holds ftp_password and other users of this device may read it: make it readable "
                                    "by its owner only (chmod 600 " + path + ")";
    }
    return result;
}

}  // namespace ktv
