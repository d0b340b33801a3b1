#pragma once
#include <string>

namespace ktv {

struct Settings;

// The platform's folders. On Linux they follow XDG unless the settings name them.
struct Paths {
    std::string persistentDataPath;   // save files, downloads (no trailing slash)
    std::string streamingAssetsPath;  // read-only shipped assets (catalogue, workbook)
    std::string keyStorePath;         // private key material, outside persistentDataPath

    static Paths FromSettings(const Settings& settings);
    // Every folder under one root (tests, demo runs).
    static Paths UnderRoot(const std::string& root);
};

// The default settings file: "ktv.toml" beside the data folder.
std::string DefaultSettingsPath();

}  // namespace ktv
