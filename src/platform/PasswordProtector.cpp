/*
 * Turns a password into one line of authenticated ciphertext and back. Protect fetches the key,
 * fills one buffer with nonce, ciphertext and tag, and encodes it; Unprotect checks the form,
 * fetches the same key and takes the buffer apart again. Both feed the prefix to the cipher as
 * authenticated data, so the two call sequences must stay in step. IsProtected looks at the form
 * alone and needs no key.
 */
#include "platform/PasswordProtector.h"

#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <vector>

namespace ktv {

namespace {

constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and writes them as four 6-bit digits, with "=" for digits that no
// input byte reaches. The single byte 0x4D becomes 0x4D0000, digits 19 and 16, hence "TQ==".
std::string Base64Encode(const std::vector<uint8_t>& in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t v = uint32_t(in[i]) << 16;
        if (i + 1 < in.size()) v |= uint32_t(in[i + 1]) << 8;
        if (i + 2 < in.size()) v |= in[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? kAlphabet[v & 63] : '=';
    }
    return out;
}

// Canonical Base64 only: whole quads, padding at the end, unused bits zero.
std::optional<std::vector<uint8_t>> Base64Decode(std::string_view in) {
    // Empty text passes and decodes to no bytes; callers catch that with their minimum length.
    if (in.size() % 4 != 0) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<uint8_t> out;
    out.reserve(in.size() / 4 * 3);
    for (size_t i = 0; i < in.size(); i += 4) {
        bool last = i + 4 == in.size();
        // Padding is counted in the last quad only. Elsewhere, or in a place such as "A=B=", the
        // "=" goes through value() and is refused.
        int pad = last ? (in[i + 3] == '=') + (in[i + 2] == '=' && in[i + 3] == '=') : 0;
        int v[4];
        for (int k = 0; k < 4 - pad; ++k)
            if ((v[k] = value(in[i + size_t(k)])) < 0) return std::nullopt;
        for (int k = 4 - pad; k < 4; ++k) v[k] = 0;
        uint32_t n = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        // Bits beyond the last whole byte must be zero, so each byte string has one spelling:
        // "TQ==" gives 0x4D0000 and passes, "TR==" gives 0x4D1000 and is refused.
        if ((pad == 1 && (n & 0xFF)) || (pad == 2 && (n & 0xFFFF))) return std::nullopt;
        out.push_back(uint8_t(n >> 16));
        if (pad < 2) out.push_back(uint8_t(n >> 8));
        if (pad < 1) out.push_back(uint8_t(n));
    }
    return out;
}

// Lets every return path free the cipher context.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// The key, wiped when it goes out of scope.
struct Key {
    std::vector<uint8_t> bytes;
    // Freeing a vector does not erase its memory. The callers move the store's bytes in, so no
    // second copy is left behind by the hand-over.
    ~Key() {
        if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

bool SetError(std::string* error, const char* text) {
    if (error) *error = text;
    return false;
}

}  // namespace

PasswordProtector::PasswordProtector(std::shared_ptr<KeyStore> keyStore) : m_keyStore(std::move(keyStore)) {}

bool PasswordProtector::IsProtected(std::string_view stored) {
    // Text shorter than the prefix simply compares unequal, since substr from 0 cuts at the end.
    if (stored.substr(0, kPrefix.size()) != kPrefix) return false;
    auto blob = Base64Decode(stored.substr(kPrefix.size()));
    // At least 28 bytes, the nonce and tag around an empty text. This says nothing about whether
    // the key opens it.
    return blob && blob->size() >= kNonceSize + kTagSize;
}

std::optional<std::string> PasswordProtector::Protect(std::string_view plain, std::string* error) const {
    Key key;
    if (m_keyStore) {
        if (auto k = m_keyStore->GetOrCreateKey(kKeyAlias)) key.bytes = std::move(*k);
    }
    // Covers a null store, a store without a key and a key of the wrong length. The cipher takes a
    // bare pointer and reads 32 bytes from it, so the size must be right beforehand.
    if (key.bytes.size() != KeyStore::kKeySize) {
        SetError(error, "no key to protect the password with");
        return std::nullopt;
    }
    // An 8-byte password takes 12 + 8 + 16 = 36 bytes, which is 48 characters of Base64 after the
    // prefix.
    std::vector<uint8_t> blob(kNonceSize + plain.size() + kTagSize);
    // The nonce goes straight to the front of the blob, where the cipher reads it below. GCM loses
    // its protection if a nonce repeats under one key, so each call draws a new one.
    if (RAND_bytes(blob.data(), int(kNonceSize)) != 1) {
        SetError(error, "no random bytes for the nonce");
        return std::nullopt;
    }
    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0, tail = 0;
    // The order matters: cipher, nonce length, then key and nonce, then the prefix (a null output
    // marks it as authenticated only), then the text. The tag exists only after the final call.
    // GCM adds no padding, so the ciphertext is as long as the text.
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), blob.data()) == 1 &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const uint8_t*>(kPrefix.data()),
                                int(kPrefix.size())) == 1 &&
              EVP_EncryptUpdate(ctx.get(), blob.data() + kNonceSize, &len,
                                reinterpret_cast<const uint8_t*>(plain.data()), int(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), blob.data() + kNonceSize + len, &tail) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTagSize),
                                  blob.data() + kNonceSize + plain.size()) == 1;
    if (!ok) {
        SetError(error, "the cipher failed");
        return std::nullopt;
    }
    return std::string(kPrefix) + Base64Encode(blob);
}

std::optional<std::string> PasswordProtector::Unprotect(std::string_view stored, std::string* error) const {
    if (stored.substr(0, kPrefix.size()) != kPrefix) {
        SetError(error, "not in the protected form");
        return std::nullopt;
    }
    // The form is checked before the key store is asked, so malformed text never causes a key to
    // be made.
    auto blob = Base64Decode(stored.substr(kPrefix.size()));
    if (!blob || blob->size() < kNonceSize + kTagSize) {
        SetError(error, "not in the protected form");
        return std::nullopt;
    }
    Key key;
    if (m_keyStore) {
        // A store that has lost its key may make a new one here; the text then fails at the tag
        // check below, not for want of a key.
        if (auto k = m_keyStore->GetOrCreateKey(kKeyAlias)) key.bytes = std::move(*k);
    }
    if (key.bytes.size() != KeyStore::kKeySize) {
        SetError(error, "no key to open the password with");
        return std::nullopt;
    }
    // Cannot wrap below zero, because the length was checked above; a blob of 28 bytes gives an
    // empty text.
    size_t textSize = blob->size() - kNonceSize - kTagSize;
    std::string plain(textSize, '\0');
    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0, tail = 0;
    // Mirrors the steps in Protect, except that the tag is handed over before the final call,
    // which compares it. Until that call succeeds, the bytes in plain are unverified.
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), blob->data()) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const uint8_t*>(kPrefix.data()),
                                int(kPrefix.size())) == 1 &&
              EVP_DecryptUpdate(ctx.get(), reinterpret_cast<uint8_t*>(plain.data()), &len,
                                blob->data() + kNonceSize, int(textSize)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTagSize),
                                  blob->data() + kNonceSize + textSize) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<uint8_t*>(plain.data()) + len, &tail) == 1;
    if (!ok) {
        // Decryption writes its output before the tag is checked, so a refused text has to be
        // wiped.
        OPENSSL_cleanse(plain.data(), plain.size());
        SetError(error, "the password does not open with this device's key");
        return std::nullopt;
    }
    return plain;
}

}  // namespace ktv
