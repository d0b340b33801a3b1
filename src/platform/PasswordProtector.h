#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/KeyStore.h"

namespace ktv {

// Keeps a password out of the clear in a file. The protected form is one line of text:
//   "ktv1:" + Base64( nonce (12 bytes) || AES-256-GCM ciphertext || tag (16 bytes) )
// with the key from the key store under kKeyAlias, a fresh random nonce per call and the
// prefix "ktv1:" as additional authenticated data. Any other text is the plain form.
class PasswordProtector {
public:
    static constexpr std::string_view kPrefix = "ktv1:";
    static constexpr const char* kKeyAlias = "ktv-login-password";

    explicit PasswordProtector(std::shared_ptr<KeyStore> keyStore);

    // None when the key store gives no key (*error says so).
    std::optional<std::string> Protect(std::string_view plain, std::string* error) const;
    // None when the text is not in the protected form or does not open with this key (a key
    // lost or replaced, a file from another device, tampering).
    std::optional<std::string> Unprotect(std::string_view stored, std::string* error) const;

    // The text has the protected form (prefix and well-formed Base64 of a possible length).
    static bool IsProtected(std::string_view stored);

private:
    std::shared_ptr<KeyStore> m_keyStore;
};

}  // namespace ktv
