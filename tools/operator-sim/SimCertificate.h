#pragma once
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>

namespace ktv::sim {

// A server certificate with its private key: made at start (RSA 2048, self-signed for
// 127.0.0.1 and localhost, usable as its own CA by clients) or loaded from PEM files.
class SimCertificate {
public:
    static std::optional<SimCertificate> Generate(std::string& error);
    static std::optional<SimCertificate> Load(const std::string& certPath, const std::string& keyPath,
                                              std::string& error);

    X509* Cert() const { return m_cert.get(); }
    EVP_PKEY* Key() const { return m_key.get(); }
    std::string CertificatePem() const;
    // The pin clients configure for this certificate; empty when its key is not RSA.
    std::string Pin() const;

private:
    struct X509Free {
        void operator()(X509* x) const { X509_free(x); }
    };
    struct KeyFree {
        void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    };
    std::shared_ptr<X509> m_cert;
    std::shared_ptr<EVP_PKEY> m_key;
};

}  // namespace ktv::sim
