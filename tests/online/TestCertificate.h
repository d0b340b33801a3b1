#pragma once
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ktv::test {

// A self-signed certificate made in the test: PEM and DER forms, the private key, and the
// RSA key's PKCS #1 form as upper-case hex obtained through i2d_PublicKey (a different route
// from the one the code under test takes).
struct TestCertificate {
    std::string certPem;
    std::string keyPem;
    std::vector<uint8_t> der;
    std::string rsaKeyHex;  // empty for non-RSA keys

    static TestCertificate Rsa(int bits = 2048) { return Make(EVP_RSA_gen(static_cast<unsigned>(bits))); }
    static TestCertificate Ec() { return Make(EVP_EC_gen("P-256")); }

private:
    static std::string Hex(const unsigned char* p, size_t n) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string s;
        for (size_t i = 0; i < n; ++i) {
            s.push_back(kHex[p[i] >> 4]);
            s.push_back(kHex[p[i] & 0x0F]);
        }
        return s;
    }
    static std::string Pem(int (*write)(BIO*, void*), void* object) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
        if (write(bio.get(), object) != 1) throw std::runtime_error("PEM write failed");
        char* data = nullptr;
        long n = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<size_t>(n));
    }
    static TestCertificate Make(EVP_PKEY* rawKey) {
        if (!rawKey) throw std::runtime_error("key generation failed");
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(rawKey, &EVP_PKEY_free);
        std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
        X509_set_version(cert.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 30);
        X509_set_pubkey(cert.get(), key.get());
        X509_NAME* name = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("ktv-test"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert.get(), name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
        if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1")) {
            X509_add_ext(cert.get(), ext, -1);
            X509_EXTENSION_free(ext);
        }
        if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) throw std::runtime_error("signing failed");

        TestCertificate t;
        t.certPem = Pem([](BIO* b, void* o) { return PEM_write_bio_X509(b, static_cast<X509*>(o)); }, cert.get());
        t.keyPem = Pem([](BIO* b, void* o) {
            return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY*>(o), nullptr, nullptr, 0, nullptr, nullptr);
        }, key.get());
        int n = i2d_X509(cert.get(), nullptr);
        t.der.resize(static_cast<size_t>(n));
        unsigned char* p = t.der.data();
        i2d_X509(cert.get(), &p);
        if (EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_RSA) {
            unsigned char* pub = nullptr;
            int len = i2d_PublicKey(key.get(), &pub);  // PKCS #1 RSAPublicKey for RSA keys
            if (len > 0) t.rsaKeyHex = Hex(pub, static_cast<size_t>(len));
            OPENSSL_free(pub);
        }
        return t;
    }
};

}  // namespace ktv::test
