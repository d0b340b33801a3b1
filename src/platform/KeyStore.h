#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ktv {

struct Paths;

// Holds the application's secret keys outside the save files: the Android keystore on
// Android; on Linux the Secret Service, or a file only the user can read.
class KeyStore {
public:
    static constexpr size_t kKeySize = 32;  // AES-256

    virtual ~KeyStore() = default;
    // The key held under alias, made on first use. None (logged) when the store cannot give one.
    // An alias is letters, digits, '.', '_' and '-'.
    virtual std::optional<std::vector<uint8_t>> GetOrCreateKey(const std::string& alias) = 0;
    virtual std::string Describe() const = 0;  // for log lines and the tool
};

// The Secret Service when a session bus is offered (and libsecret is built in), else a key
// file under paths.keyStorePath. KTV_KEYSTORE=file in the environment forces the file.
std::shared_ptr<KeyStore> MakeDefaultKeyStore(const Paths& paths);

bool IsValidKeyAlias(const std::string& alias);

}  // namespace ktv
