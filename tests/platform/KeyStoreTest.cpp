// Key stores of the Linux build: the key file and the Secret Service's fallback to it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>

#include "app/Paths.h"
#include "platform/FileKeyStore.h"
#include "platform/SecretServiceKeyStore.h"
#include "queue/SaveTestSupport.h"

using namespace ktv;
using namespace ktv::test;
namespace fs = std::filesystem;

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// Sets an environment variable for one test.
class EnvGuard {
public:
    EnvGuard(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~EnvGuard() {
        if (m_old) ::setenv(m_name, m_old->c_str(), 1);
        else ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(FileKeyStore, MakesOnePrivateKeyPerAlias) {
    TempDir dir;
    std::string folder = dir.str() + "/nested/keystore";
    FileKeyStore store(folder);
    auto key = store.GetOrCreateKey("login");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), KeyStore::kKeySize);
    EXPECT_NE(*key, std::vector<uint8_t>(KeyStore::kKeySize, 0));
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(store.KeyPath("login")), 0600u);
    EXPECT_EQ(ReadBytes(store.KeyPath("login")), *key);

    // The same key later and from another instance; another alias, another key.
    EXPECT_EQ(store.GetOrCreateKey("login"), key);
    EXPECT_EQ(FileKeyStore(folder).GetOrCreateKey("login"), key);
    auto other = store.GetOrCreateKey("other");
    ASSERT_TRUE(other);
    EXPECT_NE(*other, *key);
}

TEST(FileKeyStore, RacingCreatorsAgreeOnOneKey) {
    TempDir dir;
    std::vector<std::optional<std::vector<uint8_t>>> keys(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < keys.size(); ++i)
        threads.emplace_back([&, i] { keys[i] = FileKeyStore(dir.str() + "/ks").GetOrCreateKey("race"); });
    for (auto& t : threads) t.join();
    for (const auto& k : keys) {
        ASSERT_TRUE(k);
        EXPECT_EQ(*k, *keys[0]);
    }
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.str() + "/ks")) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);  // no temporaries left
}

TEST(FileKeyStore, RefusesAliasesThatAreNotPlainNames) {
    TempDir dir;
    FileKeyStore store(dir.str() + "/ks");
    for (const char* alias : {"", "../escape", "a/b", ".hidden", "sp ace", "名"}) {
        EXPECT_FALSE(store.GetOrCreateKey(alias)) << alias;
    }
    EXPECT_FALSE(fs::exists(dir.str() + "/escape.key"));
}

TEST(FileKeyStore, DamagedKeyIsMovedAsideAndLooseModesTightened) {
    TempDir dir;
    std::string folder = dir.str() + "/ks";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    FileKeyStore store(folder);
    WriteBytes(store.KeyPath("k"), {1, 2, 3});  // too short to be a key
    auto key = store.GetOrCreateKey("k");
    ASSERT_TRUE(key);
    EXPECT_EQ(ReadBytes(store.KeyPath("k") + ".damaged"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(ReadBytes(store.KeyPath("k")), *key);
    EXPECT_EQ(ModeOf(folder), 0700u);

    ::chmod(store.KeyPath("k").c_str(), 0644);
    EXPECT_EQ(store.GetOrCreateKey("k"), key);
    EXPECT_EQ(ModeOf(store.KeyPath("k")), 0600u);
}

TEST(FileKeyStore, UnusableFolderGivesNoKey) {
    TempDir dir;
    WriteBytes(dir.str() + "/ks", {0});
    SaveRun run;  // for the log
    EXPECT_FALSE(FileKeyStore(dir.str() + "/ks").GetOrCreateKey("k"));
    EXPECT_TRUE(run.Logged("cannot be made"));
}

TEST(KeyStore, DefaultIsTheFileWithoutASessionBus) {
    TempDir dir;
    Paths paths = Paths::UnderRoot(dir.str());
    {
        EnvGuard bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
        EXPECT_EQ(MakeDefaultKeyStore(paths)->Describe(), "key file store in " + paths.keyStorePath);
    }
    {
        EnvGuard bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        EnvGuard forced("KTV_KEYSTORE", "file");
        EXPECT_EQ(MakeDefaultKeyStore(paths)->Describe(), "key file store in " + paths.keyStorePath);
    }
    {
        EnvGuard bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        EnvGuard forced("KTV_KEYSTORE", nullptr);
        // Built with libsecret, an offered bus selects the service (asked only when a key is needed).
        EXPECT_EQ(MakeDefaultKeyStore(paths)->Describe(),
                  SecretServiceKeyStore::Available() ? "Secret Service" : "key file store in " + paths.keyStorePath);
    }
}

TEST(SecretServiceKeyStore, FallsBackToTheFileWhenTheServiceFails) {
    // A bus address that leads nowhere: every libsecret call fails at once.
    EnvGuard bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ktv-test-bus");
    SaveRun run;
    auto file = std::make_shared<FileKeyStore>(run.dir.str() + "/fallback");
    SecretServiceKeyStore store(file);
    auto key = store.GetOrCreateKey("login");
    ASSERT_TRUE(key);
    EXPECT_EQ(file->ReadKey("login"), key);
    EXPECT_TRUE(run.Logged("Secret Service unavailable"));
    EXPECT_NE(store.Describe().find("failed"), std::string::npos);
    EXPECT_EQ(store.GetOrCreateKey("login"), key);
}

// libsecret is opened when the first key is needed; without it the file store serves, as when
// the service fails. In a process of its own (re-run by gtest), before libsecret was ever opened.
TEST(SecretServiceKeyStore, FallsBackToTheFileWithoutLibsecret) {
    EnvGuard bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ktv-test-bus");
    if (!SecretServiceKeyStore::Available()) GTEST_SKIP() << "built without libsecret";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("KTV_LIBSECRET", "/nonexistent/libsecret-1.so.0", 1);
            bool ok;
            {
                SaveRun run;
                auto file = std::make_shared<FileKeyStore>(run.dir.str() + "/fallback");
                SecretServiceKeyStore store(file);
                auto key = store.GetOrCreateKey("login");
                ok = key && file->ReadKey("login") == key && store.GetOrCreateKey("login") == key &&
                     run.Logged("Secret Service unavailable (libsecret could not be opened: "
                                "/nonexistent/libsecret-1.so.0");
                if (!ok)
                    for (const auto& r : run.log().Records()) std::fprintf(stderr, "%s\n", r.text.c_str());
            }
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
