/*
 * Builds the data, assets and key store folders from the settings, the XDG variables or one given
 * root; it only joins strings and creates nothing on disk.
 */
#include "app/Paths.h"

#include <cstdlib>

#include "app/Settings.h"

namespace ktv {

namespace {
std::string EnvOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    // A variable set to an empty string counts as unset.
    return v && *v ? std::string(v) : fallback;
}
std::string Home() { return EnvOr("HOME", "/tmp"); }
std::string DataHome() { return EnvOr("XDG_DATA_HOME", Home() + "/.local/share"); }
std::string ConfigHome() { return EnvOr("XDG_CONFIG_HOME", Home() + "/.config"); }
}  // namespace

Paths Paths::FromSettings(const Settings& s) {
    Paths p;
    p.persistentDataPath = s.dataDir.empty() ? DataHome() + "/ktv/data" : s.dataDir;
    p.streamingAssetsPath = s.assetsDir.empty() ? DataHome() + "/ktv/assets" : s.assetsDir;
    // Does not follow dataDir, so moving the data folder leaves the keys in place.
    p.keyStorePath = ConfigHome() + "/ktv/keystore";
    return p;
}

Paths Paths::UnderRoot(const std::string& root) {
    return Paths{root + "/data", root + "/assets", root + "/keystore"};
}

std::string DefaultSettingsPath() { return DataHome() + "/ktv/ktv.toml"; }

}  // namespace ktv
