/*
 * Masks the account's user name and password in a text, both as written and in the percent-encoded
 * forms they take inside a URL.
 */
#include "online/AccountCredentials.h"

#include <algorithm>
#include <vector>

#include "app/Settings.h"

namespace ktv {

namespace {

std::string PercentEncoded(const std::string& s, bool spaceAsPlus) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps bytes above 7F positive, so the shift below yields a valid index
    // into kHex; '/' (2F) becomes "%2F".
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ' && spaceAsPlus) {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

void ReplaceAll(std::string& text, const std::string& what) {
    if (what.empty()) return;
    // The search resumes after the three asterisks just written. Without that step a secret of "*"
    // would match its own mask forever.
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 3))
        text.replace(pos, what.size(), "***");
}

}  // namespace

std::string AccountCredentials::Scrub(std::string text) const {
    std::vector<std::string> secrets;
    for (const std::string* s : {&user, &password}) {
        // An empty value has nothing to mask.
        if (s->empty()) continue;
        secrets.push_back(*s);
        secrets.push_back(PercentEncoded(*s, false));
        // A space may be written either way in a URL: "a b" is also looked for as "a%20b" and
        // "a+b".
        secrets.push_back(PercentEncoded(*s, true));
    }
    // Longer first, so a secret inside another is not left half-visible.
    std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    // With user "kim" and password "kim42", masking the user first would leave "***42" in the
    // text.
    for (const auto& s : secrets) ReplaceAll(text, s);
    return text;
}

AccountCredentials AccountCredentials::FtpFromSettings(const Settings& settings) {
    return {settings.ftpUser, settings.ftpPassword};
}

}  // namespace ktv
