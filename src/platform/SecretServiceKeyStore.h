#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileKeyStore.h"
#include "platform/KeyStore.h"

namespace ktv {

// Keys in the desktop's Secret Service (GNOME Keyring, KWallet...) through libsecret, as hex
// text under the schema "org.ktv.KeyStore" with the attribute "alias". When the service fails
// the key comes from the file store instead, for the rest of the run; a key that the file
// store made that way moves into the service once the service answers again.
class SecretServiceKeyStore : public KeyStore {
public:
    explicit SecretServiceKeyStore(std::shared_ptr<FileKeyStore> fallback);

    std::optional<std::vector<uint8_t>> GetOrCreateKey(const std::string& alias) override;
    std::string Describe() const override;

    // A session bus is offered and libsecret is built in; says nothing of the service itself.
    static bool Available();

private:
    std::optional<std::vector<uint8_t>> FromFallback(const std::string& alias, const std::string& why);

    std::shared_ptr<FileKeyStore> m_fallback;
    bool m_serviceFailed = false;
};

}  // namespace ktv
