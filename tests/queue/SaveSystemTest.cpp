// The save files as the application sees them: paths, missing files, atomic replacement,
// the protected password.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/AtomicFile.h"
#include "platform/PasswordProtector.h"
#include "queue/NrbfSaveData.h"
#include "queue/SaveSystem.h"
#include "SaveTestSupport.h"

using namespace ktv;
using namespace ktv::test;
namespace fs = std::filesystem;

namespace {

// Builds count songs numbered from first upward. The day and kind follow i, not the song number:
// song i gets day 738000 + i and kind i % 3, so three songs already cover kinds 0, 1 and 2. Two
// lists with different first values share their dates but differ in titles and numbers.
FavSaveData Favourites(int count, int first = 1) {
    FavSaveData fav;
    for (int i = 0; i < count; ++i)
        fav.favSongListToSave.push_back(
            SampleSong(first + i, DateTime{DateTime::kTicksPerDay * (738000 + i), DateTimeKind(i % 3)}));
    return fav;
}

// Compares the songs by value through their references, since loading builds new objects. The size
// check comes first because the loop indexes both lists by the size of a. A failed ASSERT leaves
// only this helper, so the calling test goes on.
void ExpectSameSongs(const FavSaveData& a, const FavSaveData& b) {
    ASSERT_EQ(a.favSongListToSave.size(), b.favSongListToSave.size());
    for (size_t i = 0; i < a.favSongListToSave.size(); ++i)
        EXPECT_TRUE(*a.favSongListToSave[i] == *b.favSongListToSave[i]) << "favourite " << i;
}

// Clears the fault hook however the test ends.
struct FaultGuard {
    // The hook is static state of AtomicFile, so one left set would also hit the saves of later
    // tests. It is asked at a stage and answers 0 to let the step run, or an errno value to make
    // it fail.
    explicit FaultGuard(std::function<int(AtomicFile::Stage)> f) { AtomicFile::SetFaultForTest(std::move(f)); }
    ~FaultGuard() { AtomicFile::SetFaultForTest(nullptr); }
};

TEST(SaveSystem, EachRecordRoundTrips) {
    SaveRun run;
    FavSaveData fav = Favourites(3);
    fav.favSongListToSave.push_back(OnlineVideo("yt-123", "線上影片", true));
    // The same reference goes in a second time, at index 4 after three favourites and one video.
    // The comparison of entries 0 and 4 below is of references, not of contents: a song listed
    // twice must come back as one shared object, not two equal ones.
    fav.favSongListToSave.push_back(fav.favSongListToSave[0]);
    ASSERT_TRUE(SaveSystem::SaveFavData(fav));
    auto favBack = SaveSystem::LoadFavData();
    ASSERT_TRUE(favBack);
    ExpectSameSongs(fav, *favBack);
    EXPECT_EQ(favBack->favSongListToSave[0], favBack->favSongListToSave[4]);

    // 0.25 has an exact binary form, so the value read back can be compared with plain equality.
    ASSERT_TRUE(SaveSystem::SaveSettingData(SettingSaveData{0, 0.25f}));
    auto setting = SaveSystem::LoadSettingData();
    ASSERT_TRUE(setting);
    EXPECT_EQ(setting->qrState, 0);
    EXPECT_EQ(setting->soundValue, 0.25f);
    EXPECT_TRUE(run.log().Contains("0"));  // the loaded qrState goes to the log

    ASSERT_TRUE(SaveSystem::SaveLoginData(LoginData{"會員0912", "密碼 p@ss"}));
    // Starts as true so that the check below proves the load wrote false into it.
    bool wasPlain = true;
    auto login = SaveSystem::LoadLoginData(&wasPlain);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->account, "會員0912");
    EXPECT_EQ(login->password, "密碼 p@ss");
    EXPECT_FALSE(wasPlain);

    // Where the files go, and that only the user reads them.
    for (const char* name : {SaveSystem::kFavFile, SaveSystem::kSettingFile, SaveSystem::kLoginFile}) {
        std::string path = run.services->paths.persistentDataPath + name;
        // The mask 0777 drops the file type bits from st_mode and keeps the permissions. 0600
        // means read and write for the owner and nothing for group or others.
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
        EXPECT_FALSE(fs::exists(path + ".tmp")) << path;
    }
}

TEST(SaveSystem, MissingFiles) {
    SaveRun run;
    EXPECT_FALSE(SaveSystem::LoadFavData());
    EXPECT_TRUE(run.log().Contains("File not found in " + run.DataPath("/Favorite.fun")));
    EXPECT_FALSE(SaveSystem::LoadSettingData());
    EXPECT_TRUE(run.log().Contains("File not found in " + run.DataPath("/Setting.fun")));
    // The log already holds lines from the two loads above, so silence is shown by an unchanged
    // count rather than by an empty log.
    size_t before = run.log().Records().size();
    EXPECT_FALSE(SaveSystem::LoadLoginData());
    EXPECT_EQ(run.log().Records().size(), before);  // the login file is missing silently
}

TEST(SaveSystem, FileOfAnotherRecordIsNone) {
    SaveRun run;
    ASSERT_TRUE(SaveSystem::SaveLoginData(LoginData{"a", "b"}));
    // The copied file is intact, so the refusal has to come from the record kind inside it and not
    // from damage. A plain copy_file fails when the target exists, which is why Setting.fun and
    // Favorite.fun must not have been saved yet; the last copy replaces an existing Login.fun and
    // needs overwrite_existing.
    fs::copy_file(run.DataPath("/Login.fun"), run.DataPath("/Setting.fun"));
    fs::copy_file(run.DataPath("/Login.fun"), run.DataPath("/Favorite.fun"));
    EXPECT_FALSE(SaveSystem::LoadSettingData());
    EXPECT_TRUE(run.Logged("Setting.fun: holds a LoginData record"));
    EXPECT_FALSE(SaveSystem::LoadFavData());
    EXPECT_TRUE(run.Logged("Favorite.fun: holds a LoginData record"));
    ASSERT_TRUE(SaveSystem::SaveSettingData(SettingSaveData{}));
    fs::copy_file(run.DataPath("/Setting.fun"), run.DataPath("/Login.fun"), fs::copy_options::overwrite_existing);
    EXPECT_FALSE(SaveSystem::LoadLoginData());
    EXPECT_TRUE(run.Logged("Login.fun: holds a SettingSaveData record"));
}

TEST(SaveSystem, DamagedFileIsNoneAndStays) {
    SaveRun run;
    ASSERT_TRUE(SaveSystem::SaveFavData(Favourites(2)));
    std::vector<uint8_t> bytes = ReadBytes(run.DataPath("/Favorite.fun"));
    // Half the length cuts the record stream off before its end while its beginning stays valid,
    // so the reader recognises the file and fails further in, at the offset the log line names.
    bytes.resize(bytes.size() / 2);
    WriteBytes(run.DataPath("/Favorite.fun"), bytes);
    EXPECT_FALSE(SaveSystem::LoadFavData());
    EXPECT_TRUE(run.Logged("Cannot read " + run.DataPath("/Favorite.fun") + ": damaged: offset "));
    // A failed load must neither delete nor rewrite the file: the bytes are still the shortened
    // ones.
    EXPECT_EQ(ReadBytes(run.DataPath("/Favorite.fun")), bytes);

    fs::create_directories(run.DataPath("/Setting.fun"));  // not even a file
    EXPECT_FALSE(SaveSystem::LoadSettingData());
    EXPECT_TRUE(run.Logged("Setting.fun is not a file"));
}

// One way for a save to fail: the stage at which the hook steps in, the errno it reports there,
// and the words the log must use for that step.
struct FailureRow {
    const char* name;
    AtomicFile::Stage stage;
    int err;
    const char* step;
};
// GoogleTest finds this by argument lookup when it prints a parameter. Without it a failing row
// would be shown as the raw bytes of the struct.
void PrintTo(const FailureRow& row, std::ostream* os) { *os << row.name; }

class SaveSystemFailure : public testing::TestWithParam<FailureRow> {};

// A save that fails at any step leaves the old file as it was, and no temporary behind.
TEST_P(SaveSystemFailure, KeepsTheOldFile) {
    const FailureRow& row = GetParam();
    SaveRun run;
    FavSaveData old = Favourites(2);
    ASSERT_TRUE(SaveSystem::SaveFavData(old));
    std::vector<uint8_t> oldBytes = ReadBytes(run.DataPath("/Favorite.fun"));
    {
        // Only the stage of this row gets an error; the stages before it really run, so at Rename
        // a complete temporary exists and has to be removed again. The inner block ends the fault
        // before the file is loaded below.
        FaultGuard fault([&](AtomicFile::Stage s) { return s == row.stage ? row.err : 0; });
        // Thirty songs numbered from 100 share no title with the two old ones, so even a partly
        // replaced file would differ from oldBytes.
        EXPECT_FALSE(SaveSystem::SaveFavData(Favourites(30, 100)));
    }
    EXPECT_EQ(ReadBytes(run.DataPath("/Favorite.fun")), oldBytes);
    EXPECT_FALSE(fs::exists(run.DataPath("/Favorite.fun.tmp")));
    EXPECT_TRUE(run.Logged("(the previous file is kept): " + std::string(row.step)));
    auto back = SaveSystem::LoadFavData();
    ASSERT_TRUE(back);
    ExpectSameSongs(old, *back);
}

// The last argument turns the row's name into the test's suffix, as in KeepsTheOldFile/DiskFull.
// Names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Steps, SaveSystemFailure,
                         testing::Values(FailureRow{"Create", AtomicFile::Stage::Open, EACCES, "cannot create"},
                                         FailureRow{"DiskFull", AtomicFile::Stage::Write, ENOSPC, "cannot write"},
                                         FailureRow{"Flush", AtomicFile::Stage::Sync, EIO, "cannot flush"},
                                         FailureRow{"Rename", AtomicFile::Stage::Rename, EXDEV, "cannot rename"}),
                         [](const testing::TestParamInfo<FailureRow>& i) { return std::string(i.param.name); });

TEST(SaveSystem, RealWriteFailuresKeepTheOldFile) {
    SaveRun run;
    FavSaveData old = Favourites(1);
    ASSERT_TRUE(SaveSystem::SaveFavData(old));
    std::vector<uint8_t> oldBytes = ReadBytes(run.DataPath("/Favorite.fun"));

    // Something in the temporary's place.
    fs::create_directories(run.DataPath("/Favorite.fun.tmp"));
    // A folder stands at the temporary's path, so the temporary cannot be opened for writing
    // there.
    EXPECT_FALSE(SaveSystem::SaveFavData(Favourites(5)));
    EXPECT_EQ(ReadBytes(run.DataPath("/Favorite.fun")), oldBytes);
    // The folder has to go before the next part, or that save would stop at creating the temporary
    // and never reach the size limit. fs::remove takes a folder only when it is empty, as this one
    // is.
    fs::remove(run.DataPath("/Favorite.fun.tmp"));

    // A file size limit: the kernel refuses the write halfway, as a full disk would.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write call return an error that the save can handle.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, which lets an ordinary user
    // raise the soft one again afterwards. The fifty songs must encode to more than 4096 bytes for
    // this to bite.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is only kept here and checked after the limit and the signal handler are back,
    // because both hold for the whole process and not just for this save.
    bool saved50 = SaveSystem::SaveFavData(Favourites(50));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved50);
    EXPECT_TRUE(run.Logged("cannot write"));
    EXPECT_EQ(ReadBytes(run.DataPath("/Favorite.fun")), oldBytes);
    EXPECT_FALSE(fs::exists(run.DataPath("/Favorite.fun.tmp")));
}

TEST(SaveSystem, CrashDuringASaveLeavesTheOldFile) {
    // The "threadsafe" style would start the test again in a new process, which would make a
    // SaveRun with another folder. "fast" only forks, so the child writes where the parent looks
    // afterwards.
    GTEST_FLAG_SET(death_test_style, "fast");  // the child must share this test's folder
    SaveRun run;
    FavSaveData old = Favourites(2);
    ASSERT_TRUE(SaveSystem::SaveFavData(old));
    std::vector<uint8_t> oldBytes = ReadBytes(run.DataPath("/Favorite.fun"));
    // The process dies with half the new file written.
    EXPECT_EXIT(
        {
            AtomicFile::SetFaultForTest([](AtomicFile::Stage s) {
                // _exit runs no destructors and no exit handlers, so nothing in the child gets to
                // tidy up, as in a real crash. The hook is set in the forked child alone, so the
                // parent needs no FaultGuard. Code 3 tells this exit from a child that finished
                // the save normally.
                if (s == AtomicFile::Stage::Write) ::_exit(3);
                return 0;
            });
            SaveSystem::SaveFavData(Favourites(40, 50));
        },
        testing::ExitedWithCode(3), "");
    EXPECT_EQ(ReadBytes(run.DataPath("/Favorite.fun")), oldBytes);
    EXPECT_TRUE(fs::exists(run.DataPath("/Favorite.fun.tmp")));  // what the crash left
    auto back = SaveSystem::LoadFavData();
    ASSERT_TRUE(back);
    ExpectSameSongs(old, *back);
    // The next save goes through and takes the leftover's place.
    FavSaveData next = Favourites(3, 7);
    // A leftover temporary must not block saving: were it refused as already existing, one crash
    // would stop every later save of the favourites.
    ASSERT_TRUE(SaveSystem::SaveFavData(next));
    EXPECT_FALSE(fs::exists(run.DataPath("/Favorite.fun.tmp")));
    back = SaveSystem::LoadFavData();
    ASSERT_TRUE(back);
    ExpectSameSongs(next, *back);
}

TEST(SaveSystem, SaveMakesTheMissingFolder) {
    SaveRun run;
    fs::remove_all(run.services->paths.persistentDataPath);
    EXPECT_TRUE(SaveSystem::SaveSettingData(SettingSaveData{}));
    EXPECT_TRUE(SaveSystem::LoadSettingData());
}

TEST(SaveSystem, PasswordIsNeverInTheClear) {
    SaveRun run;
    const std::string password = "s3cret-密碼-XYZ";
    ASSERT_TRUE(SaveSystem::SaveLoginData(LoginData{"member", password}));
    std::vector<uint8_t> bytes = ReadBytes(run.DataPath("/Login.fun"));
    EXPECT_FALSE(Contains(bytes, password));
    EXPECT_FALSE(Contains(bytes, "s3cret"));
    EXPECT_TRUE(Contains(bytes, "ktv1:"));
    // Only the password is protected; the account name stays readable in the file.
    EXPECT_TRUE(Contains(bytes, "member"));
    auto login = SaveSystem::LoadLoginData();
    ASSERT_TRUE(login);
    EXPECT_EQ(login->password, password);
    // The key lives outside the save-file folder.
    EXPECT_FALSE(fs::exists(run.DataPath("/ktv-login-password.key")));
    EXPECT_TRUE(fs::exists(run.keyStore->KeyPath(PasswordProtector::kKeyAlias)));
    for (const auto& r : run.log().Records()) EXPECT_EQ(r.text.find("s3cret"), std::string::npos) << r.text;
}

TEST(SaveSystem, PlainPasswordOfAnOlderFileIsReadThenProtected) {
    SaveRun run;
    // WriteBytes does not create folders, and no save has run yet that would have made this one.
    fs::create_directories(run.services->paths.persistentDataPath);
    // With no protector given, Encode stores the password as it is, which produces the plain form
    // of the file.
    WriteBytes(run.DataPath("/Login.fun"), *NrbfSaveData::Encode(LoginData{"old", "plain-pw"}, nullptr));
    bool wasPlain = false;
    auto login = SaveSystem::LoadLoginData(&wasPlain);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->password, "plain-pw");
    EXPECT_TRUE(wasPlain);
    // What a successful login does next: save the login again.
    ASSERT_TRUE(SaveSystem::SaveLoginData(*login));
    // The save replaced the plain file as a whole, and the same wasPlain variable now has to turn
    // from true to false on the next load.
    EXPECT_FALSE(Contains(ReadBytes(run.DataPath("/Login.fun")), "plain-pw"));
    login = SaveSystem::LoadLoginData(&wasPlain);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->password, "plain-pw");
    EXPECT_FALSE(wasPlain);
    for (const auto& r : run.log().Records()) EXPECT_EQ(r.text.find("plain-pw"), std::string::npos) << r.text;
}

TEST(SaveSystem, LostKeyMeansNoLoginAndTheFileStays) {
    SaveRun run;
    ASSERT_TRUE(SaveSystem::SaveLoginData(LoginData{"member", "pw"}));
    std::vector<uint8_t> bytes = ReadBytes(run.DataPath("/Login.fun"));
    // The file is untouched and still decodes; just the key is gone. That is why the log line can
    // name the account although the login is not used.
    ASSERT_TRUE(run.keyStore->RemoveKey(PasswordProtector::kKeyAlias));
    EXPECT_FALSE(SaveSystem::LoadLoginData());
    EXPECT_TRUE(run.Logged("Saved login of member not used: the password does not open with this device's key"));
    EXPECT_EQ(ReadBytes(run.DataPath("/Login.fun")), bytes);
}

TEST(SaveSystem, NoKeyMeansNoLoginSaveAndNothingInTheClear) {
    SaveRun run;
    ASSERT_TRUE(SaveSystem::SaveLoginData(LoginData{"member", "first"}));
    std::vector<uint8_t> bytes = ReadBytes(run.DataPath("/Login.fun"));
    // The key store's folder becomes unusable (and the key with it).
    fs::remove_all(run.services->paths.keyStorePath);
    // A plain file now occupies the path where the key folder would be, so a new key cannot be
    // stored there either. The save has to fail rather than fall back to a plain password, and the
    // first login stays on disk.
    WriteBytes(run.services->paths.keyStorePath, {1, 2, 3});
    EXPECT_FALSE(SaveSystem::SaveLoginData(LoginData{"member", "second"}));
    EXPECT_TRUE(run.Logged("no key to protect the password with"));
    EXPECT_EQ(ReadBytes(run.DataPath("/Login.fun")), bytes);
}

TEST(SaveSystem, LogoutDeletesTheLoginFile) {
    SaveRun run;
    SaveSystem::Logout();  // nothing to delete: quietly nothing
    // Logging out without a saved login is an ordinary case, so other log levels may appear but no
    // error.
    for (const auto& r : run.log().Records()) EXPECT_NE(r.level, LogLevel::Error) << r.text;
    ASSERT_TRUE(SaveSystem::SaveLoginData(LoginData{"member", "pw"}));
    SaveSystem::Logout();
    EXPECT_FALSE(fs::exists(run.DataPath("/Login.fun")));
    EXPECT_FALSE(SaveSystem::LoadLoginData());
}

}  // namespace
