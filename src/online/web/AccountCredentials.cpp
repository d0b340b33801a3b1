/*
 * Masks account secrets in a text by search and replace, after gathering the raw and
 * percent-encoded spellings of each non-empty one.
 */
#include "online/web/AccountCredentials.h"

#include <algorithm>
#include <vector>

#include "app/Settings.h"
#include "online/web/PercentEncoding.h"

namespace ktv {

namespace {

// The search resumes 3 characters on, past the inserted "***"; resuming at pos, a secret "*" would
// match its own mask forever.
void ReplaceAll(std::string& text, const std::string& what) {
    if (what.empty()) return;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 3))
        text.replace(pos, what.size(), "***");
}

}  // namespace

std::string AccountCredentials::Scrub(std::string text) const {
    std::vector<std::string> secrets;
    for (const std::string* s : {&user, &password}) {
        if (s->empty()) continue;
        secrets.push_back(*s);
        secrets.push_back(PercentEncode(*s, PercentSets::kUnreserved));
        secrets.push_back(PercentEncode(*s, PercentSets::kUnreservedSpacePlus));
    }
    // Longer first, so a secret inside another is not left half-visible.
    std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    // With user "ann" and password "ann1", the opposite order would turn "ann1" into "***1".
    for (const auto& s : secrets) ReplaceAll(text, s);
    return text;
}

AccountCredentials AccountCredentials::FTPFromSettings(const Settings& settings) {
    return {settings.ftpUser, settings.ftpPassword};
}

}  // namespace ktv
