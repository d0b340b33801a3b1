// ktvtool saves: dump and write, against files of the application.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

#include "support/RunCommand.h"
#include "platform/PasswordProtector.h"
#include "queue/NrbfSaveData.h"
#include "queue/SaveSystem.h"
#include "SaveTestSupport.h"

using namespace ktv;
using namespace ktv::test;
namespace fs = std::filesystem;

namespace {

using ToolResult = CommandResult;

// The tool with its key store under root (XDG_CONFIG_HOME) and stderr folded into the output.
ToolResult Tool(const std::string& root, const std::string& args) {
    // Only root is quoted for the shell. args goes in as it stands, so the paths in it must not
    // contain spaces or other characters the shell would interpret.
    return RunKtvTool("saves " + args, "2>&1", "XDG_CONFIG_HOME=" + ShellQuote(root + "/config") + " KTV_KEYSTORE=file");
}

// A helper that returns a value cannot use ASSERT, so a failed run is noted with EXPECT and gives
// a null JSON value. The caller's at() then throws, instead of an error message being parsed as
// JSON.
nlohmann::json Dump(const std::string& root, const std::string& file) {
    ToolResult r = Tool(root, "dump " + file);
    EXPECT_EQ(r.status, 0) << r.out;
    return r.status == 0 ? nlohmann::json::parse(r.out) : nlohmann::json();
}

TEST(SavesTool, DumpShowsEveryMemberAndWriteReadsItBack) {
    SaveRun run;
    FavSaveData fav;
    // The last seven digits, 1234567, are ticks of 100 ns past midnight and must appear in full as
    // .1234567 in the dump. The number is also beyond 2^53, so passing it through a double
    // anywhere on the way would change it.
    fav.favSongListToSave = {SampleSong(1, DateTime{638760384001234567, DateTimeKind::Utc}),
                             OnlineVideo("yt1", "線上 🎤", true)};
    ASSERT_TRUE(SaveSystem::SaveFavData(fav));
    nlohmann::json j = Dump(run.dir.str(), run.DataPath("/Favorite.fun"));
    ASSERT_EQ(j.at("record"), "FavSaveData");
    ASSERT_EQ(j.at("favSongListToSave").size(), 2u);
    const auto& song = j.at("favSongListToSave")[0];
    EXPECT_EQ(song.at("title"), fav.favSongListToSave[0]->title.str());
    EXPECT_EQ(song.at("request_count"), fav.favSongListToSave[0]->request_count);
    EXPECT_EQ(song.at("add_DateTime"),
              (nlohmann::json{{"iso", "2025-02-25T00:00:00.1234567"}, {"kind", "Utc"}, {"ticks", 638760384001234567}}));
    EXPECT_EQ(j.at("favSongListToSave")[1].at("liveNow"), true);
    size_t members = 0;
    // contains() adds 1 or 0, so the sum reaches kSongFieldCount only when no field is absent from
    // the dump.
    for (const SongField& f : SongFields()) members += song.contains(f.name);
    EXPECT_EQ(members, kSongFieldCount);

    // The dump written back is the same record.
    std::string jsonPath = run.dir.str() + "/fav.json";
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the tool starts.
    std::ofstream(jsonPath) << j.dump();
    std::string out = run.dir.str() + "/Favorite-again.fun";
    ToolResult w = Tool(run.dir.str(), "write fav " + jsonPath + " " + out);
    ASSERT_EQ(w.status, 0) << w.out;
    auto back = NrbfSaveData::Decode(ReadBytes(out), nullptr);
    ASSERT_TRUE(back);
    // Decode returns one of several record types; std::get throws if the tool wrote another one.
    const auto& songs = std::get<FavSaveData>(*back).favSongListToSave;
    ASSERT_EQ(songs.size(), 2u);
    EXPECT_TRUE(*songs[0] == *fav.favSongListToSave[0]);
    EXPECT_TRUE(*songs[1] == *fav.favSongListToSave[1]);

    ASSERT_TRUE(SaveSystem::SaveSettingData(SettingSaveData{0, 0.3f}));
    // The whole object is compared, so an extra member fails as well. The stored 0.3f is about
    // 0.30000001192 as a double, so the tool has to print the short decimal that leads back to the
    // same float in order to equal 0.3 here.
    EXPECT_EQ(Dump(run.dir.str(), run.DataPath("/Setting.fun")),
              (nlohmann::json{{"record", "SettingSaveData"}, {"qrState", 0}, {"soundValue", 0.3}}));
}

TEST(SavesTool, PasswordIsNeverPrinted) {
    SaveRun run;
    ASSERT_TRUE(SaveSystem::SaveLoginData(LoginData{"member", "pw-secret"}));
    ToolResult r = Tool(run.dir.str(), "dump " + run.DataPath("/Login.fun"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(nlohmann::json::parse(r.out),
              (nlohmann::json{{"record", "LoginData"}, {"account", "member"}, {"password", "(protected)"}}));
    // The dump must show neither the password nor its protected form, which would carry the prefix
    // "ktv1:".
    EXPECT_EQ(r.out.find("ktv1:"), std::string::npos);

    std::string plainFile = run.dir.str() + "/plain.fun";
    // Encoding without a protector puts the readable password into the file, so the tool really
    // has something to hide here and must say "(plain)" in its place.
    WriteBytes(plainFile, *NrbfSaveData::Encode(LoginData{"member", "pw-secret"}, nullptr));
    r = Tool(run.dir.str(), "dump " + plainFile);
    EXPECT_EQ(nlohmann::json::parse(r.out).at("password"), "(plain)");
    EXPECT_EQ(r.out.find("pw-secret"), std::string::npos);
}

TEST(SavesTool, WriteLoginProtectsWithTheDevicesKey) {
    SaveRun run;
    std::string root = run.dir.str();
    std::string jsonPath = root + "/login.json";
    // The JSON names no record: the kind given on the command line is enough, and "record" is
    // optional.
    std::ofstream(jsonPath) << R"j({"account":"會員","password":"密碼123"})j";
    std::string out = root + "/Login.fun";
    ToolResult w = Tool(root, "write login " + jsonPath + " " + out);
    ASSERT_EQ(w.status, 0) << w.out;
    EXPECT_FALSE(Contains(ReadBytes(out), "密碼123"));
    // Decoding without a protector leaves the password as stored. The test can then open it itself
    // and show which key was used.
    auto stored = NrbfSaveData::Decode(ReadBytes(out), nullptr);
    ASSERT_TRUE(stored);
    const LoginData& login = std::get<LoginData>(*stored);
    EXPECT_EQ(login.account, "會員");
    // The tool's key store: the file store under the configuration folder.
    PasswordProtector protector(std::make_shared<FileKeyStore>(root + "/config/ktv/keystore"));
    // The tool ran as a separate process and made its key there. Opening the password from this
    // side works only if both use the same folder, root/config/ktv/keystore.
    EXPECT_EQ(protector.Unprotect(login.password, nullptr), "密碼123");

    // The same output path is used again, so this also shows that write replaces an existing file.
    w = Tool(root, "write login " + jsonPath + " " + out + " --plain");
    ASSERT_EQ(w.status, 0) << w.out;
    EXPECT_EQ(std::get<LoginData>(*NrbfSaveData::Decode(ReadBytes(out), nullptr)).password, "密碼123");
}

TEST(SavesTool, RefusesBadInputWithoutWriting) {
    SaveRun run;
    std::string root = run.dir.str();
    // name labels the failures and the output file, kind is the command-line word, and error is a
    // part of the message the tool must print.
    struct Row {
        const char* name;
        const char* kind;
        std::string json;
        const char* error;
    };
    // Each row breaks one thing. UnknownKind has valid JSON, so only the kind can be refused.
    // QrStateTooLarge is 2^32, which would become an innocent-looking 0 if it were cut to 32 bits
    // instead of being checked.
    for (const Row& row : std::vector<Row>{
             {"HiddenPassword", "login", R"j({"account":"a","password":"(protected)"})j", "a dump hides the password"},
             {"WrongRecord", "setting", R"j({"record":"LoginData","qrState":1,"soundValue":0.5})j", "not a SettingSaveData"},
             {"NotJson", "fav", "{", "parse error"},
             {"SongMemberType", "fav", R"j({"favSongListToSave":[{"title":5}]})j", "title must be a string"},
             {"BadKind", "fav", R"j({"favSongListToSave":[{"add_DateTime":{"ticks":1,"kind":"Mars"}}]})j", "kind must be"},
             {"UnknownKind", "playlist", "{}", "unknown record kind"},
             {"QrStateTooLarge", "setting", R"j({"qrState":4294967296,"soundValue":0.5})j", "32-bit integer"},
         }) {
        std::string jsonPath = root + "/in.json";
        std::ofstream(jsonPath, std::ios::trunc) << row.json;
        // Each row has its own output path, so a file wrongly written by one row cannot be blamed
        // on another.
        std::string out = root + "/out-" + row.name + ".fun";
        ToolResult r = Tool(root, std::string("write ") + row.kind + " " + jsonPath + " " + out);
        EXPECT_NE(r.status, 0) << row.name;
        EXPECT_NE(r.out.find(row.error), std::string::npos) << row.name << ": " << r.out;
        EXPECT_FALSE(fs::exists(out)) << row.name;
    }
    ToolResult r = Tool(root, "dump " + root + "/missing.fun");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("cannot read"), std::string::npos) << r.out;
}

TEST(SavesTool, DamagedFilesAreDescribedInWordsAndNeverPrintedRaw) {
    SaveRun run;
    std::string root = run.dir.str();
    std::ifstream in(std::string(KTV_FIXTURES_DIR) + "/saves/mono-Favorite.fun", std::ios::binary);
    // The extra parentheses keep this from being read as a function declaration. The string holds
    // the raw bytes, zeros included.
    const std::string good((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(good.empty());
    // Changes one byte, at places after the start of the first match, in a copy of the good file.
    // The length stays the same, so the length prefixes still fit and just the text is wrong:
    // "FavSaveData" with 3 replaces the S and gives Fav, 0x1B, aveData.
    auto damaged = [&](const std::string& find, size_t at, char to) {
        std::string d = good;
        size_t i = d.find(find);
        EXPECT_NE(i, std::string::npos) << find;
        // EXPECT does not stop the lambda, so this keeps a failed search from writing far outside
        // the string.
        if (i != std::string::npos) d[i + at] = to;
        return d;
    };
    struct Row {
        const char* name;
        std::string bytes;
        int status;
        std::string said;  // the line on stderr, after "saves dump: FILE"
    };
    // The first three rows cannot be read as a known record and exit with 1. Bad bytes within one
    // song's text do not stop the dump: it exits with 0 and names the member on stderr. The
    // CutShort text ends before the offset, which depends on the fixture's length.
    for (const Row& row : std::vector<Row>{
             {"TextFile", "id,title\n1,歌\n", 1, " is not a save file of this application (it does not start as one)"},
             {"CutShort", good.substr(0, good.size() / 2), 1, ": the save file is damaged and cannot be read (at byte "},
             {"ControlByteInTheRecordName", damaged("FavSaveData", 3, '\x1b'), 1,
              " holds a Fav\\x1baveData record, not favourites, a login or settings"},
             {"TextThatIsNotUtf8", damaged("machine-1", 1, '\xff'), 0,
              ": the text of favSongListToSave[0].machine is damaged (bytes that are not text, shown as U+FFFD)"},
         }) {
        // Adds the row's name to the failures below, which otherwise would not say which file they
        // concern.
        SCOPED_TRACE(row.name);
        std::string file = root + "/" + row.name + ".fun";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << row.bytes;
        ToolResult r = Tool(root, "dump " + file);
        EXPECT_EQ(r.status, row.status) << r.out;
        EXPECT_NE(r.out.find("saves dump: " + file + row.said), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "no control byte reaches the terminal";
    }
    // A folder can be opened on some systems but not read as a file, so it gets its own message
    // and the same exit code 1.
    ToolResult r = Tool(root, "dump " + root);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("saves dump: " + root + " is a folder, not a save file"), std::string::npos) << r.out;
}

}  // namespace
