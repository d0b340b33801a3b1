/*
 * Picks the key store for this run and sets the rule for aliases.
 */
#include "platform/KeyStore.h"

#include <cstdlib>
#include <cstring>

#include "app/Paths.h"
#include "platform/FileKeyStore.h"
#include "platform/SecretServiceKeyStore.h"

namespace ktv {

bool IsValidKeyAlias(const std::string& alias) {
    // A leading dot is refused here and a slash below, so neither "../x" nor "a/b" can lead out of
    // the key folder.
    if (alias.empty() || alias.size() > 64 || alias[0] == '.') return false;
    for (char c : alias) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::shared_ptr<KeyStore> MakeDefaultKeyStore(const Paths& paths) {
    auto file = std::make_shared<FileKeyStore>(paths.keyStorePath);
    // Only the exact value "file" counts; anything else acts as if unset.
    const char* forced = std::getenv("KTV_KEYSTORE");
    if (forced && std::strcmp(forced, "file") == 0) return file;
    if (SecretServiceKeyStore::Available()) return std::make_shared<SecretServiceKeyStore>(file);
    return file;
}

}  // namespace ktv
