#pragma once
#include <optional>
#include <string>
#include <vector>

namespace ktv {

// The characters one on-screen key offers: one to four, in the order up, left, right, down.
struct KeyAraySet {
    std::vector<std::string> charPerKey;
};

// The key layouts of the on-screen keyboard, CN (Zhuyin) and EN (letters, digits and the
// symbols addresses and e-mails need). A data file shipped beside the program.
struct KeyChars {
    std::vector<KeyAraySet> keyCharCN;
    std::vector<KeyAraySet> keyCharEN;

    static constexpr const char* kFileName = "KeyChars.json";
    // Every key must offer one to four non-empty texts; error says what is wrong and where.
    static std::optional<KeyChars> Parse(const std::string& json, std::string* error);
    static std::optional<KeyChars> Load(const std::string& path, std::string* error);
    // Where the file is installed: $KTV_DATA_DIR, else share/ktv beside or above the program.
    static std::string DefaultPath();
};

}  // namespace ktv
