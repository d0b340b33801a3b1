// The protected form of the stored password.
#include <gtest/gtest.h>

#include "platform/PasswordProtector.h"
#include "SaveTestSupport.h"

using namespace ktv;
using namespace ktv::test;

namespace {

// A key store holding one fixed key, or none.
class FixedKeyStore : public KeyStore {
public:
    explicit FixedKeyStore(std::optional<std::vector<uint8_t>> key) : m_key(std::move(key)) {}
    // Ignores the name it is asked for and returns the same answer each time; nullopt plays a
    // store that cannot supply a key.
    std::optional<std::vector<uint8_t>> GetOrCreateKey(const std::string&) override { return m_key; }
    std::string Describe() const override { return "fixed"; }

private:
    std::optional<std::vector<uint8_t>> m_key;
};

// The key is the fill byte repeated to full size, so different fill values give different keys.
std::shared_ptr<KeyStore> Key(uint8_t fill) {
    return std::make_shared<FixedKeyStore>(std::vector<uint8_t>(KeyStore::kKeySize, fill));
}

TEST(PasswordProtector, RoundTripsAnyPassword) {
    PasswordProtector p(Key(7));
    // The explicit length 10 keeps the zero byte and the text after it (3 + 1 + 6). The last
    // password equals the prefix itself and must still be sealed like any other text.
    for (const std::string& plain : {std::string(), std::string("hunter2"), std::string("密碼-🎤"),
                                     std::string(1000, 'x'), std::string("nul\0inside", 10), std::string("ktv1:")}) {
        std::string error;
        auto sealed = p.Protect(plain, &error);
        ASSERT_TRUE(sealed) << error;
        EXPECT_TRUE(PasswordProtector::IsProtected(*sealed));
        EXPECT_EQ(sealed->rfind("ktv1:", 0), 0u);
        // Short texts are left out: an empty one is found in any string, and a few letters could
        // turn up in Base64 by chance.
        if (plain.size() > 3) {
            EXPECT_EQ(sealed->substr(PasswordProtector::kPrefix.size()).find(plain), std::string::npos);
        }
        EXPECT_EQ(p.Unprotect(*sealed, &error), plain) << error;
    }
}

TEST(PasswordProtector, EachProtectionIsFresh) {
    PasswordProtector p(Key(7));
    auto a = p.Protect("same", nullptr);
    auto b = p.Protect("same", nullptr);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);  // a new nonce each time
}

TEST(PasswordProtector, TamperingOrAnotherKeyDoesNotOpen) {
    PasswordProtector p(Key(7));
    std::string sealed = *p.Protect("password", nullptr);
    std::string error;
    EXPECT_FALSE(PasswordProtector(Key(8)).Unprotect(sealed, &error));
    EXPECT_EQ(error, "the password does not open with this device's key");
    // Any changed character of the Base64 text: refused, never a wrong password.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = PasswordProtector::kPrefix.size(); i < sealed.size(); ++i) {
        if (sealed[i] == '=') continue;
        std::string t = sealed;
        // Takes the next letter of the alphabet, so the character really changes; the last one,
        // '/' at 63, wraps to (63 + 1) % 64 = 0, 'A'. Padding is skipped above because it is not
        // in the alphabet.
        t[i] = alphabet[(alphabet.find(t[i]) + 1) % 64];
        EXPECT_FALSE(p.Unprotect(t, nullptr)) << "changed at " << i;
    }
    // Four characters are one whole Base64 group, so the shortened text keeps its grouping and it
    // is the missing bytes that must be noticed.
    EXPECT_FALSE(p.Unprotect(sealed.substr(0, sealed.size() - 4), nullptr));
}

TEST(PasswordProtector, NoKeyNoProtection) {
    PasswordProtector p(std::make_shared<FixedKeyStore>(std::nullopt));
    std::string error;
    EXPECT_FALSE(p.Protect("pw", &error));
    EXPECT_EQ(error, "no key to protect the password with");
    // Sealed with a working key, so the failure below comes from the empty store and not from a
    // bad text.
    std::string sealed = *PasswordProtector(Key(1)).Protect("pw", nullptr);
    EXPECT_FALSE(p.Unprotect(sealed, &error));
    EXPECT_EQ(error, "no key to open the password with");
}

TEST(PasswordProtector, WhatCountsAsTheProtectedForm) {
    struct Row {
        std::string text;
        bool protectedForm;
    };
    // 28 bytes (nonce and tag of an empty password) are 40 Base64 characters.
    std::string min = std::string("ktv1:") + std::string(38, 'A') + "==";
    // The rows sit close to the shortest valid text. In the spare bits row, 40 characters with one
    // '=' give 29 bytes, which is long enough, but B sets a bit in the two left over and the text
    // is refused. Case and leading spaces count too.
    for (const Row& row : std::vector<Row>{{"hunter2", false},
                                           {"ktv1:", false},
                                           {"ktv1:abc", false},
                                           {"KTV1:" + min.substr(5), false},
                                           {min, true},
                                           {"ktv1:" + std::string(36, 'A'), false},  // 27 bytes: too short
                                           {min.substr(0, min.size() - 1) + "A", false},  // padding broken
                                           {"ktv1:" + std::string(38, 'A') + "B=", false},  // non-zero spare bits
                                           {"ktv1:" + std::string(39, 'A') + "!", false},
                                           {" " + min, false}})
        EXPECT_EQ(PasswordProtector::IsProtected(row.text), row.protectedForm) << row.text;
}

}  // namespace
