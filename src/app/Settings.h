#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace ktv {

// Deployment settings: every host name and account value lives here, read from one TOML file.
struct Settings {
    // [web]
    std::string apiHost;
    // [tls] "host[:port]" -> PUB_KEY (upper-case hex of the PKCS #1 RSA public key)
    std::map<std::string, std::string> pinnedKeys;
    // [content]
    std::string cdnHost;
    std::string ftpHost;
    std::string ftpUser = "brellinco";
    std::string ftpPassword;  // no built-in value
    // [video]
    std::string searchHost;
    std::string extendInstanceUrl;
    std::string registryHost;
    std::string serviceHost;
    // [update]
    std::string versionUrl;
    std::string homePage;
    std::string betaPage;
    // [lan]
    uint16_t transportPort = 7777;
    uint16_t discoveryPort = 7778;
    std::string broadcastAddress = "255.255.255.255";
    bool lanEnabled = true;            // false: no discovery, no hosting (a box without a network)
    std::string listenAddress;         // empty: every address
    uint32_t maxConnections = 64;      // phones and browsers together
    // [web_remote]
    bool webRemoteEnabled = true;
    uint16_t webRemotePort = 8088;
    // [device]
    std::string role = "tv";  // "tv" or "phone"
    std::string serialPort;
    // [paths]
    std::string dataDir;
    std::string assetsDir;

    // The pinned key for "host[:port]", or none.
    std::optional<std::string> PinnedKeyFor(const std::string& hostAndPort) const;
};

struct SettingsResult {
    std::optional<Settings> settings;
    std::string error;  // "FILE:LINE:COLUMN: message" when settings is empty
    // Set when the file is read but something about it needs the user's attention (a
    // password in a file other users may read); the caller logs it once.
    std::string warning;
};

// A missing file gives the defaults; a malformed one (bad TOML, unknown key, wrong type,
// bad value) is an error naming the line. A file holding ftp_password that users other than
// its owner may read is accepted with a warning.
SettingsResult LoadSettingsFile(const std::string& path);
SettingsResult ParseSettings(const std::string& text, const std::string& sourceName);

}  // namespace ktv
