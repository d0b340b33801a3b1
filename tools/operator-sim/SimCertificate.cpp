/*
 * Makes or loads a certificate with its key and turns the certificate into PEM text and a pin.
 * Generate fills in the fields, adds the extensions and signs last; Load reads two PEM files and
 * checks that they belong together. Both give a value only when certificate and key are complete,
 * and otherwise set the error text. Copies of the object share the same OpenSSL handles, which are
 * freed with the last copy.
 */
#include "SimCertificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <cstdio>

#include "online/web/CertificatePin.h"

namespace ktv::sim {

namespace {

// Takes the oldest entry off this thread's OpenSSL error queue, so a second call would report the
// next one.
std::string OpenSslError(const char* what) {
    char buf[256] = {};
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    return std::string(what) + ": " + buf;
}

bool AddExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is passed as both issuer and subject because it signs itself. The "hash" key
    // identifier is computed from the subject's public key, so the key must be set before this is
    // called.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stores its own copy, so the extension is freed here whether or not it was
    // added.
    X509_EXTENSION_free(ext);
    return ok;
}

}  // namespace

std::optional<SimCertificate> SimCertificate::Generate(std::string& error) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (!key) {
        error = OpenSslError("RSA key generation failed");
        return std::nullopt;
    }
    SimCertificate c;
    // Ownership moves into the object at once, so the early returns below free the key and the
    // certificate.
    c.m_key.reset(key, KeyFree{});
    X509* cert = X509_new();
    c.m_cert.reset(cert, X509Free{});
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the serial a positive number that fits in 16 bytes.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    // Version numbers count from zero, so 2 means X.509 v3, which the extensions need. From here
    // on, ok skips the remaining steps after the first failure.
    bool ok = X509_set_version(cert, 2) == 1 && bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    // Validity starts a day in the past, so a client whose clock is somewhat behind still accepts
    // it.
    ok = ok && X509_gmtime_adj(X509_getm_notBefore(cert), -24L * 3600) &&
         X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 24 * 3600) && X509_set_pubkey(cert, key) == 1;
    X509_NAME* name = X509_get_subject_name(cert);
    ok = ok &&
         X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*>("operator-sim"), -1, -1, 0) == 1 &&
         X509_set_issuer_name(cert, name) == 1;
    ok = ok && AddExtension(cert, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExtension(cert, NID_key_usage, "critical,digitalSignature,keyEncipherment,keyCertSign") &&
         AddExtension(cert, NID_ext_key_usage, "serverAuth") &&
         AddExtension(cert, NID_subject_key_identifier, "hash") &&
         AddExtension(cert, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    // The signature covers all the fields, so changes must come before it. X509_sign returns the
    // signature's length, hence the test for more than zero.
    ok = ok && X509_sign(cert, key, EVP_sha256()) > 0;
    if (!ok) {
        error = OpenSslError("certificate generation failed");
        return std::nullopt;
    }
    return c;
}

std::optional<SimCertificate> SimCertificate::Load(const std::string& certPath, const std::string& keyPath,
                                                   std::string& error) {
    SimCertificate c;
    if (FILE* f = std::fopen(certPath.c_str(), "rb")) {
        // Reads the first certificate in the file; further ones are not loaded. A file that does
        // not open and one that does not parse both leave the pointer null and give the same
        // error.
        c.m_cert.reset(PEM_read_X509(f, nullptr, nullptr, nullptr), X509Free{});
        std::fclose(f);
    }
    if (!c.m_cert) {
        error = "cannot read a PEM certificate from " + certPath;
        return std::nullopt;
    }
    if (FILE* f = std::fopen(keyPath.c_str(), "rb")) {
        c.m_key.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr), KeyFree{});
        std::fclose(f);
    }
    if (!c.m_key) {
        error = "cannot read a PEM private key from " + keyPath;
        return std::nullopt;
    }
    // Without this check, a mismatched pair would show up only later, when TLS is set up.
    if (X509_check_private_key(c.m_cert.get(), c.m_key.get()) != 1) {
        error = "the key in " + keyPath + " does not belong to the certificate in " + certPath;
        return std::nullopt;
    }
    return c;
}

std::string SimCertificate::CertificatePem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || PEM_write_bio_X509(bio.get(), m_cert.get()) != 1) return {};
    char* data = nullptr;
    // The data pointer refers to the BIO's own buffer, which is not null-terminated, so the text
    // is copied by length before the BIO is freed.
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
}

std::string SimCertificate::Pin() const { return PublicKeyHexOfCertificate(CertificatePem()).value_or(""); }

}  // namespace ktv::sim
