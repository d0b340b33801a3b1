#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace ktv {

struct Settings;

// The server-certificate check of an HTTPS request: accepts exactly a certificate whose RSA
// public key, as upper-case hexadecimal of its PKCS #1 DER form, equals PUB_KEY.
class WebRequestCertificate {
public:
    WebRequestCertificate() = default;
    explicit WebRequestCertificate(std::string pubKey) : PUB_KEY(std::move(pubKey)) {}

    std::string PUB_KEY;

    // certificateData: the server's leaf certificate as DER. A certificate that cannot be
    // read, or holds no RSA key, is refused.
    bool ValidateCertificate(std::span<const uint8_t> certificateData) const;

    // The key the settings pin for an https address, looked up as the address writes its host:
    // "host:port" first, then "host" (and "host:443" when no port is written). Other schemes
    // and addresses that cannot be parsed have none.
    static std::optional<std::string> PinnedKeyFor(const Settings& settings, const std::string& url);
    // A check for the address from the current run's settings, or null where no key is pinned.
    static std::shared_ptr<WebRequestCertificate> ForUrl(const std::string& url);
};

}  // namespace ktv
