/*
 * Decides whether an HTTPS address has a pinned key and compares that key with the one in the
 * server's certificate. ForUrl takes the current run's settings, and PinnedKeyFor splits the
 * address with libcurl's URL parser before asking them for a key. Without a run, a readable
 * address or a key, the answer is no check object rather than an error.
 */
#include "online/web/WebRequestCertificate.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

#include "app/RunContext.h"
#include "app/Settings.h"
#include "online/web/CertificatePin.h"

namespace ktv {

bool WebRequestCertificate::ValidateCertificate(std::span<const uint8_t> certificateData) const {
    // A check made without a key refuses every certificate.
    if (PUB_KEY.empty()) return false;
    auto hex = PublicKeyHexOfDer(certificateData);
    return hex && *hex == PUB_KEY;
}

namespace {

struct UrlParts {
    std::string scheme;
    std::string host;
    std::string port;  // empty when the address writes none
};

std::optional<UrlParts> ParseUrl(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<UrlParts> parts;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        UrlParts p;
        char* part = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
            p.scheme = part;
            curl_free(part);
        }
        if (curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
            p.host = part;
            curl_free(part);
        }
        if (curl_url_get(u, CURLUPART_PORT, &part, 0) == CURLUE_OK) {
            p.port = part;
            curl_free(part);
        }
        std::transform(p.scheme.begin(), p.scheme.end(), p.scheme.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // An address without a host counts as unparsed.
        if (!p.host.empty()) parts = std::move(p);
    }
    curl_url_cleanup(u);
    return parts;
}

}  // namespace

std::optional<std::string> WebRequestCertificate::PinnedKeyFor(const Settings& settings, const std::string& url) {
    auto parts = ParseUrl(url);
    if (!parts || parts->scheme != "https") return std::nullopt;
    if (!parts->port.empty()) {
        // With port 8443 written, a key for "host:8443" wins over one for the bare host.
        if (auto key = settings.PinnedKeyFor(parts->host + ":" + parts->port)) return key;
        return settings.PinnedKeyFor(parts->host);
    }
    // Without a written port the order is reversed: the bare host comes first, then "host:443".
    if (auto key = settings.PinnedKeyFor(parts->host)) return key;
    return settings.PinnedKeyFor(parts->host + ":443");
}

std::shared_ptr<WebRequestCertificate> WebRequestCertificate::ForUrl(const std::string& url) {
    auto* services = RunContext::CurrentOrNull();
    if (!services) return nullptr;
    auto key = PinnedKeyFor(services->settings, url);
    if (!key) return nullptr;
    return std::make_shared<WebRequestCertificate>(*key);
}

}  // namespace ktv
