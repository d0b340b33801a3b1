#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/KeyStore.h"

namespace ktv {

// Keys as files of 32 random bytes, "<folder>/<alias>.key", mode 0600 in a 0700 folder that
// lies outside the save-file folder, so copying the save files does not copy the key.
// A key file of the wrong size is moved aside (".damaged") and a new key made.
class FileKeyStore : public KeyStore {
public:
    explicit FileKeyStore(std::string folder);

    std::optional<std::vector<uint8_t>> GetOrCreateKey(const std::string& alias) override;
    std::string Describe() const override;

    // The key when its file exists and is sound; no key is made.
    std::optional<std::vector<uint8_t>> ReadKey(const std::string& alias);
    bool RemoveKey(const std::string& alias);
    std::string KeyPath(const std::string& alias) const;

private:
    bool EnsureFolder();
    enum class ReadResult { Found, Missing, Damaged, Failed };
    ReadResult Read(const std::string& path, std::vector<uint8_t>& key);

    std::string m_folder;
};

}  // namespace ktv
