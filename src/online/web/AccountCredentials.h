#pragma once
#include <string>

namespace ktv {

struct Settings;

// A server account (FTP user and password, or HTTP authentication). It travels to libcurl as
// credentials, never inside an address, and is scrubbed from every text we hand on, since
// server replies and libcurl's messages may quote what they were given.
struct AccountCredentials {
    std::string user;
    std::string password;

    bool Empty() const { return user.empty() && password.empty(); }
    // Every occurrence of the user name or password (plain or percent-encoded) becomes "***".
    std::string Scrub(std::string text) const;

    // The FTP account of the deployment settings (ftpUser, ftpPassword).
    static AccountCredentials FTPFromSettings(const Settings& settings);
};

}  // namespace ktv
