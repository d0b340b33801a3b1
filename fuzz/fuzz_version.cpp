// The update check's version file on arbitrary text: the split into its fields, the version
// and the required flag. Never a crash; the fields are the text up to the first two commas;
// a parsed version prints and parses back to itself and sorts before itself with one more
// part; the flag is read case-blind with the white space around it ignored.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "online/CheckUpdate.h"

using namespace ktv;
using Version = CheckUpdate::Version;

namespace {

void Require(bool ok) {
    if (!ok) std::abort();
}

std::string Print(const Version& v) {
    std::string out;
    for (int32_t p : v.parts) {
        if (p < 0) break;
        if (!out.empty()) out += '.';
        out += std::to_string(p);
    }
    return out;
}

void CheckVersion(std::string_view text) {
    auto v = Version::Parse(text);
    if (!v) return;
    size_t present = 0;
    while (present < v->parts.size() && v->parts[present] >= 0) ++present;
    Require(present >= 2);
    for (size_t i = present; i < v->parts.size(); ++i) Require(v->parts[i] == -1);
    auto again = Version::Parse(Print(*v));
    Require(again && *again == *v);
    // One more part, even a zero, makes a later version.
    if (present < v->parts.size()) {
        auto longer = Version::Parse(Print(*v) + ".0");
        Require(longer && *v < *longer);
    }
}

// "true" or "false" in any letter case once the white space around it is gone.
void CheckRequired(std::string_view text) {
    auto required = CheckUpdate::ParseRequired(text);
    std::string word(text);
    word.erase(0, word.find_first_not_of(" \t\n\r\f\v"));
    word.erase(word.find_last_not_of(" \t\n\r\f\v") + 1);
    for (char& c : word) c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    Require(required.has_value() == (word == "true" || word == "false"));
    if (required) Require(*required == (word == "true"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t comma = text.find(',');
    auto file = CheckUpdate::SplitVersionFile(text);
    Require(file.has_value() == (comma != std::string_view::npos));
    if (file) {
        std::string_view rest = text.substr(comma + 1);
        Require(file->latestVersion == text.substr(0, comma));
        Require(file->requrieUpdate == rest.substr(0, rest.find(',')));
        CheckVersion(file->latestVersion);
        CheckRequired(file->requrieUpdate);
    }
    CheckVersion(text);
    return 0;
}
