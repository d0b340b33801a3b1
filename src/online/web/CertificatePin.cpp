/*
 * Reduces a certificate to the hexadecimal text of its RSA public key. The DER and the PEM entry
 * points differ only in parsing; both hand an owned X509 to KeyHexOf, so one certificate gives the
 * same text in either form. Input that cannot be parsed ends as an empty result, not an exception.
 */
#include "online/web/CertificatePin.h"

#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace ktv {

namespace {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

std::optional<std::string> KeyHexOf(const X509* cert) {
    if (!cert) return std::nullopt;
    X509_PUBKEY* pub = X509_get_X509_PUBKEY(cert);
    if (!pub) return std::nullopt;
    // The get0 call lends pointers into the certificate, so the text must be built while the
    // caller still holds cert, and neither pointer may be freed here.
    ASN1_OBJECT* algorithm = nullptr;
    const unsigned char* key = nullptr;
    int keyLength = 0;
    // The bit string of an rsaEncryption key is the DER RSAPublicKey itself.
    if (X509_PUBKEY_get0_param(&algorithm, &key, &keyLength, nullptr, pub) != 1) return std::nullopt;
    if (OBJ_obj2nid(algorithm) != NID_rsaEncryption || !key || keyLength <= 0) return std::nullopt;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(static_cast<size_t>(keyLength) * 2);
    for (int i = 0; i < keyLength; ++i) {
        // High half first: the byte 0x3A becomes "3A".
        hex.push_back(kHex[key[i] >> 4]);
        hex.push_back(kHex[key[i] & 0x0F]);
    }
    return hex;
}

}  // namespace

std::optional<std::string> PublicKeyHexOfDer(std::span<const uint8_t> certificateDer) {
    if (certificateDer.empty()) return std::nullopt;
    // d2i_X509 moves p past what it parsed; the check below compares it with the end of the input.
    const unsigned char* p = certificateDer.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(certificateDer.size())));
    // Trailing bytes after the certificate mean it was not one certificate.
    if (!cert || p != certificateDer.data() + certificateDer.size()) return std::nullopt;
    return KeyHexOf(cert.get());
}

std::optional<std::string> PublicKeyHexOfCertificate(std::string_view pem) {
    if (pem.empty()) return std::nullopt;
    // The BIO reads pem in place without copying it, so pem must outlive bio.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                  &BIO_free);
    if (!bio) return std::nullopt;
    // Reads the first certificate of the text, so a chain yields its first key. A failed read
    // gives null, which KeyHexOf turns into an empty result.
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    return KeyHexOf(cert.get());
}

}  // namespace ktv
