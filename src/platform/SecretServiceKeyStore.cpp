/*
 * Fetches a key by alias from the desktop's Secret Service, or makes and stores a random one
 * there. The library is opened on first need, the entry is looked up and decoded from hex, and if
 * none is usable a key from the file store is moved over before a new one is generated. Failure of
 * the library, the lookup or the store sets a flag that sends later requests straight to the file
 * store. Without libsecret in the build, requests go to the file store from the start.
 */
#include "platform/SecretServiceKeyStore.h"

#include <cstdlib>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "app/Log.h"

#if KTV_HAVE_LIBSECRET
#include <dlfcn.h>
#include <libsecret/secret.h>
#endif

namespace ktv {

SecretServiceKeyStore::SecretServiceKeyStore(std::shared_ptr<FileKeyStore> fallback)
    : m_fallback(std::move(fallback)) {}

std::string SecretServiceKeyStore::Describe() const {
    return m_serviceFailed ? "Secret Service (failed; " + m_fallback->Describe() + ")" : "Secret Service";
}

// An unset and an empty bus address both count as no bus; nothing is contacted here.
bool SecretServiceKeyStore::Available() {
#if KTV_HAVE_LIBSECRET
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return bus && *bus;
#else
    return false;
#endif
}

std::optional<std::vector<uint8_t>> SecretServiceKeyStore::FromFallback(const std::string& alias,
                                                                        const std::string& why) {
    // The warning appears once, on the first failure, because the flag is set right after it.
    if (!m_serviceFailed) Debug::LogWarning("Secret Service unavailable (" + why + "); using the " +
                                            m_fallback->Describe());
    m_serviceFailed = true;  // each failing call may wait for a bus timeout: do not retry this run
    return m_fallback->GetOrCreateKey(alias);
}

#if KTV_HAVE_LIBSECRET

namespace {

// libsecret is opened when a key is first needed rather than linked: it and the GLib, GIO and
// gcrypt libraries behind it (10 in all) would otherwise load at every start of every program,
// though only a login ever asks for a key.
struct Libsecret {
    decltype(&::secret_password_lookup_sync) lookup = nullptr;
    decltype(&::secret_password_store_sync) store = nullptr;
    decltype(&::secret_password_free) free = nullptr;
    decltype(&::g_error_free) errorFree = nullptr;
    std::string error;  // why it cannot be used
};

// The function-local static makes this run once, even with several threads calling, so a failed
// opening is also remembered and not tried again.
const Libsecret& Library() {
    static const Libsecret library = [] {
        Libsecret l;
        const char* env = std::getenv("KTV_LIBSECRET");
        const std::string file = env && *env ? env : "libsecret-1.so.0";
        void* h = dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (!h) {
            const char* why = dlerror();
            l.error = why ? why : file + ": cannot be opened";
            return l;
        }
        l.lookup = reinterpret_cast<decltype(l.lookup)>(dlsym(h, "secret_password_lookup_sync"));
        l.store = reinterpret_cast<decltype(l.store)>(dlsym(h, "secret_password_store_sync"));
        l.free = reinterpret_cast<decltype(l.free)>(dlsym(h, "secret_password_free"));
        l.errorFree = reinterpret_cast<decltype(l.errorFree)>(dlsym(h, "g_error_free"));  // from its GLib
        if (!l.lookup || !l.store || !l.free || !l.errorFree) {
            // Drops the pointers that did resolve: callers test lookup alone, so it must be null
            // whenever any of the four is missing.
            l = Libsecret{};
            l.error = file + " lacks the password functions (not libsecret?)";
            dlclose(h);
        }
        return l;
    }();
    return library;
}

// With no flags set, libsecret matches the schema name as well as the alias, so entries of other
// programs with an "alias" attribute are not found.
const SecretSchema* Schema() {
    static const SecretSchema schema = {
        "org.ktv.KeyStore", SECRET_SCHEMA_NONE, {{"alias", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}}};
    return &schema;
}

std::string ToHex(const std::vector<uint8_t>& key) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : key) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// Accepts only what ToHex writes: lowercase digits in pairs, "1f" giving 1 * 16 + 15 = 31.
// Uppercase, an odd length or a wrong key size yields nullopt, which the caller treats as an entry
// to replace.
std::optional<std::vector<uint8_t>> FromHex(const char* text) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::vector<uint8_t> key;
    for (const char* p = text; p[0]; p += 2) {
        int hi = nibble(p[0]);
        // With an odd length p[1] is the terminator; refusing it here also keeps p += 2 from
        // stepping past the end of the text.
        int lo = p[1] ? nibble(p[1]) : -1;
        if (hi < 0 || lo < 0) return std::nullopt;
        key.push_back(uint8_t(hi << 4 | lo));
    }
    if (key.size() != KeyStore::kKeySize) return std::nullopt;
    return key;
}

// Takes ownership of the error: the text is copied first, then the error is freed, so the caller
// must not touch it again.
std::string Message(GError* error) {
    std::string m = error && error->message ? error->message : "unknown error";
    if (error) Library().errorFree(error);
    return m;
}

// Writes the key as hex under the alias in the default collection; why is set only on failure.
bool Store(const std::string& alias, const std::vector<uint8_t>& key, std::string* why) {
    std::string hex = ToHex(key);
    GError* error = nullptr;
    std::string label = "KTV key " + alias;
    gboolean ok = Library().store(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), hex.c_str(), nullptr, &error,
                                  "alias", alias.c_str(), nullptr);
    // The hex text is the key itself, so it is wiped before the string's memory is released.
    OPENSSL_cleanse(hex.data(), hex.size());
    if (!ok) *why = Message(error);
    return ok;
}

}  // namespace

std::optional<std::vector<uint8_t>> SecretServiceKeyStore::GetOrCreateKey(const std::string& alias) {
    if (!IsValidKeyAlias(alias)) {
        Debug::LogError("Key alias '" + alias + "' is not allowed");
        return std::nullopt;
    }
    if (m_serviceFailed) return m_fallback->GetOrCreateKey(alias);
    const Libsecret& secret = Library();
    if (!secret.lookup) return FromFallback(alias, "libsecret could not be opened: " + secret.error);
    GError* error = nullptr;
    gchar* text = secret.lookup(Schema(), nullptr, &error, "alias", alias.c_str(), nullptr);
    // A missing entry is not an error: the lookup then returns null with error unset, and the code
    // goes on to make a key.
    if (error) return FromFallback(alias, Message(error));
    if (text) {
        auto key = FromHex(text);
        // The text came from libsecret and must go back through its own free function, after
        // FromHex has read it.
        secret.free(text);
        if (key) return key;
        Debug::LogWarning("Secret Service entry for " + alias + " is not a key; replacing it");
    }
    // A key the file store made while the service was down keeps the passwords it protected.
    std::optional<std::vector<uint8_t>> key = m_fallback->ReadKey(alias);
    bool migrated = key.has_value();
    if (!key) {
        key.emplace(kKeySize, 0);
        if (RAND_bytes(key->data(), int(kKeySize)) != 1) {
            Debug::LogError("No random bytes for a new key");
            return std::nullopt;
        }
    }
    std::string why;
    // The key is handed out only once it is stored; a new one that could not be saved would be
    // lost after this run, along with whatever it protects.
    if (!Store(alias, *key, &why)) {
        OPENSSL_cleanse(key->data(), key->size());
        return FromFallback(alias, why);
    }
    if (migrated) {
        // The file copy goes only after the service has accepted the key, so a failure in between
        // leaves one stored copy.
        m_fallback->RemoveKey(alias);
        Debug::Log("Key " + alias + " moved from the key file into the Secret Service");
    }
    return key;
}

#else

std::optional<std::vector<uint8_t>> SecretServiceKeyStore::GetOrCreateKey(const std::string& alias) {
    return FromFallback(alias, "not built with libsecret");
}

#endif

}  // namespace ktv
