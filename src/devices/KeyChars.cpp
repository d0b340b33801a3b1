/*
 * Reads the two key layouts from JSON and works out where their file lies. Load takes in the whole
 * file and hands it to Parse, which runs ReadLayout once for each layout. The first fault ends the
 * work, and Load puts the file path in front of its text. Callers get both layouts or nothing.
 */
#include "devices/KeyChars.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace ktv {

namespace {
bool ReadLayout(const nlohmann::json& root, const char* name, std::vector<KeyAraySet>& out, std::string* error) {
    auto it = root.find(name);
    if (it == root.end() || !it->is_array() || it->empty()) {
        if (error) *error = std::string(name) + " must be a non-empty list of keys";
        return false;
    }
    for (size_t i = 0; i < it->size(); ++i) {
        const auto& key = (*it)[i];
        // The pad has four directions, so a fifth character would have no arrow.
        if (!key.is_array() || key.empty() || key.size() > 4) {
            if (error) *error = std::string(name) + " key " + std::to_string(i) + " must offer one to four characters";
            return false;
        }
        KeyAraySet set;
        for (const auto& c : key) {
            if (!c.is_string() || c.get<std::string>().empty()) {
                if (error) *error = std::string(name) + " key " + std::to_string(i) + " holds an empty or non-text entry";
                return false;
            }
            set.charPerKey.push_back(c.get<std::string>());
        }
        out.push_back(std::move(set));
    }
    return true;
}
}  // namespace

std::optional<KeyChars> KeyChars::Parse(const std::string& json, std::string* error) {
    // With exceptions turned off, a syntax error gives a discarded value, which the next check
    // turns into a message.
    nlohmann::json root = nlohmann::json::parse(json, nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        if (error) *error = "not a JSON object";
        return std::nullopt;
    }
    KeyChars keys;
    if (!ReadLayout(root, "keyCharCN", keys.keyCharCN, error)) return std::nullopt;
    if (!ReadLayout(root, "keyCharEN", keys.keyCharEN, error)) return std::nullopt;
    return keys;
}

std::optional<KeyChars> KeyChars::Load(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = path + ": cannot be read";
        return std::nullopt;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::string why;
    auto keys = Parse(ss.str(), &why);
    if (!keys && error) *error = path + ": " + why;
    return keys;
}

std::string KeyChars::DefaultPath() {
    namespace fs = std::filesystem;
    if (const char* dir = std::getenv("KTV_DATA_DIR"); dir && *dir) return (fs::path(dir) / kFileName).string();
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec).parent_path();
    // Climbs towards the root: from /opt/ktv/bin it tries /opt/ktv/bin/share/ktv, then
    // /opt/ktv/share/ktv, and so on. The root is its own parent, so without the break the loop
    // would not end there.
    for (fs::path dir = exe; !dir.empty(); dir = dir.parent_path()) {
        fs::path candidate = dir / "share" / "ktv" / kFileName;
        if (fs::exists(candidate, ec)) return candidate.string();
        if (dir == dir.root_path()) break;
    }
    // Nothing was found, so this path is returned unchecked; if the link could not be read, it is
    // the bare file name.
    return (exe / kFileName).string();
}

}  // namespace ktv
