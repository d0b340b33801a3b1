/*
 * Checks how a server's RSA public key is read out of a certificate as hex text, how that text is
 * compared with a pinned key, and how the pin for an address is found in the settings. The
 * certificates are made on first use and then shared, unchanged, by the tests. Tests that need a
 * damaged certificate alter a copy.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/Settings.h"
#include "online/web/CertificatePin.h"
#include "online/TestCertificate.h"
#include "online/web/WebRequestCertificate.h"

using namespace ktv;
using ktv::test::TestCertificate;

namespace {

const TestCertificate& ServerCert() {
    static TestCertificate c = TestCertificate::Rsa();
    return c;
}
// Must carry a different key from ServerCert, or the "another RSA key" row below would be
// accepted.
const TestCertificate& OtherCert() {
    static TestCertificate c = TestCertificate::Rsa();
    return c;
}
const TestCertificate& EcCert() {
    static TestCertificate c = TestCertificate::Ec();
    return c;
}

}  // namespace

TEST(CertificatePin, KeyHexIsThePkcs1RsaPublicKeyInUpperCase) {
    const auto& c = ServerCert();
    auto fromPem = PublicKeyHexOfCertificate(c.certPem);
    auto fromDer = PublicKeyHexOfDer(c.der);
    ASSERT_TRUE(fromPem);
    ASSERT_TRUE(fromDer);
    EXPECT_EQ(*fromPem, c.rsaKeyHex);
    // The text form and the binary form of one certificate must lead to the same key.
    EXPECT_EQ(*fromDer, *fromPem);
    // 2048-bit modulus, exponent 65537: SEQUENCE(270 bytes) of INTEGER(257) and INTEGER(3).
    EXPECT_EQ(fromPem->size(), 540u);
    // 30 82 010A opens a sequence of 266 bytes and 02 82 0101 an integer of 257: the 256-byte
    // modulus behind a zero byte that keeps it positive. With the 4-byte opening that makes 270
    // bytes, or 540 digits.
    EXPECT_EQ(fromPem->substr(0, 18), "3082010A0282010100");
    EXPECT_EQ(fromPem->substr(fromPem->size() - 10), "0203010001");
    EXPECT_EQ(fromPem->find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

TEST(CertificatePin, UnreadableOrNonRsaCertificatesHaveNoKey) {
    // Too little and too much are both refused: the first 100 bytes alone, and the whole
    // certificate with one extra byte after it.
    std::vector<uint8_t> truncated(ServerCert().der.begin(), ServerCert().der.begin() + 100);
    std::vector<uint8_t> trailing = ServerCert().der;
    trailing.push_back(0);
    EXPECT_FALSE(PublicKeyHexOfDer(truncated));
    EXPECT_FALSE(PublicKeyHexOfDer(trailing));
    EXPECT_FALSE(PublicKeyHexOfDer({}));
    EXPECT_FALSE(PublicKeyHexOfDer(EcCert().der));
    EXPECT_FALSE(PublicKeyHexOfCertificate("-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n"));
    EXPECT_FALSE(PublicKeyHexOfCertificate(EcCert().certPem));
    EXPECT_FALSE(PublicKeyHexOfCertificate(""));
}

// Each row changes one thing against the accepted first row, either the pin or the certificate.
TEST(WebRequestCertificate, AcceptsExactlyTheCertificateWithThePinnedKey) {
    struct Row {
        const char* name;
        std::string pin;
        std::vector<uint8_t> certificate;
        bool accepted;
    };
    std::string pin = ServerCert().rsaKeyHex;
    // The same key in other letters. It is refused because the comparison is on exact text, so a
    // pin has to be stored in upper case.
    std::string lower = pin;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::vector<uint8_t> damaged = ServerCert().der;
    damaged.resize(damaged.size() / 2);
    const std::vector<Row> rows = {
        {"pinned key", pin, ServerCert().der, true},
        {"another RSA key", pin, OtherCert().der, false},
        {"EC key", pin, EcCert().der, false},
        {"damaged certificate", pin, damaged, false},
        {"no certificate", pin, {}, false},
        {"pin in lower case", lower, ServerCert().der, false},
        {"pin cut short", pin.substr(0, pin.size() - 2), ServerCert().der, false},
        {"empty pin", "", ServerCert().der, false},
    };
    for (const auto& r : rows) {
        WebRequestCertificate check(r.pin);
        EXPECT_EQ(check.ValidateCertificate(r.certificate), r.accepted) << r.name;
    }
}

TEST(WebRequestCertificate, PinIsLookedUpAsTheAddressWritesItsHost) {
    struct Row {
        const char* url;
        std::map<std::string, std::string> pins;
        std::optional<std::string> expected;
    };
    // The host is looked up first as the address writes it: with both pins present, an address
    // with :8443 takes BB and one without a port takes AA. Failing that, an explicit port falls
    // back to the bare host, and an https address without a port to host:443. A pin for a
    // different port does not count, and addresses that are not https get none.
    const std::vector<Row> rows = {
        {"https://api.example.com/api/CorvexWebAPI.php", {{"api.example.com", "AA"}}, "AA"},
        {"https://api.example.com:8443/x", {{"api.example.com:8443", "BB"}}, "BB"},
        {"https://api.example.com:8443/x", {{"api.example.com", "AA"}}, "AA"},
        {"https://api.example.com:8443/x", {{"api.example.com", "AA"}, {"api.example.com:8443", "BB"}}, "BB"},
        {"https://api.example.com/x", {{"api.example.com:443", "CC"}}, "CC"},
        {"https://api.example.com/x", {{"api.example.com", "AA"}, {"api.example.com:443", "CC"}}, "AA"},
        {"https://api.example.com:8443/x", {{"api.example.com:9443", "DD"}}, std::nullopt},
        {"https://127.0.0.1:5001/", {{"127.0.0.1:5001", "EE"}}, "EE"},
        {"https://other.example.com/x", {{"api.example.com", "AA"}}, std::nullopt},
        {"http://api.example.com/x", {{"api.example.com", "AA"}}, std::nullopt},
        {"ftp://api.example.com/x", {{"api.example.com", "AA"}}, std::nullopt},
        {"not an address", {{"api.example.com", "AA"}}, std::nullopt},
    };
    for (const auto& r : rows) {
        // New settings for each row, so no pin carries over from the row before.
        Settings s;
        s.pinnedKeys = r.pins;
        EXPECT_EQ(WebRequestCertificate::PinnedKeyFor(s, r.url), r.expected) << r.url;
    }
}
