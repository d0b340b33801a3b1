#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ktv {

// The pinned form of a server key: the PKCS #1 DER RSAPublicKey carried in the certificate's
// SubjectPublicKeyInfo, written as upper-case hexadecimal. Empty when the certificate cannot be
// read or its key is not RSA. OpenSSL only, so operator-sim builds this file on its own.
std::optional<std::string> PublicKeyHexOfDer(std::span<const uint8_t> certificateDer);
std::optional<std::string> PublicKeyHexOfCertificate(std::string_view pem);

}  // namespace ktv
