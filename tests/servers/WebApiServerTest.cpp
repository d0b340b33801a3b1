/*
 * Calls the member web API manager against a running operator-sim process over HTTPS and checks
 * what each call leaves behind: the form the server received, the toast, the log, the login save
 * and the member data. A call only starts a task, so each test pumps frames with Settle before it
 * looks at results. Control switches make the server answer badly, which separates a reply that
 * refuses from a request that fails. The server belongs to the fixture and not to the run, so a
 * test can drop its run and build another against the same server state.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/CatalogueTestData.h"
#include "catalogue/SongDataManager.h"
#include "queue/PlayerDataManager.h"
#include "queue/SaveSystem.h"
#include "servers/WebApiRun.h"
#include "singing/GameManager.h"
#include "singing/WebApiLink.h"

using namespace ktv;
using namespace ktv::test;
namespace fs = std::filesystem;

namespace {

using Form = std::vector<std::pair<std::string, std::string>>;
constexpr const char* kNetworkError = WebApiManager::kNetworkErrorToast;

// Counts only records from the HTTPS port, so plain HTTP traffic such as the echo request in
// LastForm does not add to the total. Each comparison adds 0 or 1.
size_t HttpsRequestsSeen(const OperatorSimProcess& sim) {
    size_t n = 0;
    for (const auto& r : sim.Requests()) n += r["port"] == "https";
    return n;
}

}  // namespace

// The run is built in SetUp because its settings need the port and pin of a server that is already
// up. A fatal failure in SetUp makes GoogleTest skip the test body, so no test reaches a null run.
class WebApiServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.ok) << sim.error;
        run = std::make_unique<WebApiRun>(WebApiRun::PinnedSettings(sim));
    }
    Services& s() { return run->s(); }
    WebApiManager& api() { return run->api(); }

    // Declaration order matters for these four: caFile is a path inside dir, and sim gets caFile
    // as an argument when it is constructed. Destruction runs the other way, so the run ends
    // before the server and the folder goes last.
    TempDir dir;
    std::string caFile = (fs::path(dir.str()) / "sim-ca.pem").string();
    OperatorSimProcess sim{{"--cert-out", caFile}};
    std::unique_ptr<WebApiRun> run;
};

// The password takes two forms here: the form carries its SHA256, while the login save keeps the
// text as typed. A later start can therefore hash the saved text again and send the same value.
TEST_F(WebApiServer, LoginSavesTheTypedPasswordAndSetsTheMember) {
    api().PressLogin("0912345678", "demo-pass-1234");
    ASSERT_GE(run->Settle(), 0);

    // The pairs are compared as a vector, so a change in field order fails as well as a changed
    // value.
    EXPECT_EQ(LastForm(sim), (Form{{"api", "login"},
                                   {"account", "0912345678"},
                                   {"password", WebApiManager::SHA256("demo-pass-1234")}}));
    EXPECT_EQ(s().toast.Text(), "登入成功");
    EXPECT_TRUE(s().log.Contains(WebApiManager::kFormUploadComplete));
    const MemberData& member = PlayerDataManager::Instance()->m_memberData;
    EXPECT_EQ(member.account, "0912345678");
    EXPECT_EQ(member.username, "王小明");
    EXPECT_EQ(member.birthday, "19900101");
    EXPECT_EQ(member.gender, 1);
    EXPECT_TRUE(GameManager::Instance()->IsLogin());
    // The result may be empty, so it is asserted before the lines below dereference it.
    auto saved = SaveSystem::LoadLoginData();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->account, "0912345678");
    EXPECT_EQ(saved->password, "demo-pass-1234");
}

// A refusal is a normal reply whose own text becomes the toast, unlike a failed request, which
// shows the fixed network error.
TEST_F(WebApiServer, RefusedLoginShowsTheMessageAndChangesNothing) {
    api().PressLogin("0912345678", "wrong");
    ASSERT_GE(run->Settle(), 0);
    EXPECT_EQ(s().toast.Text(), "帳號或密碼錯誤");
    EXPECT_EQ(s().toast.ShownCount(), 1u);
    EXPECT_FALSE(SaveSystem::LoadLoginData());
    // Looks at the disk as well as the loader, so a save that was written but could not be loaded
    // would still be noticed.
    EXPECT_FALSE(fs::exists(SaveSystem::PathOf(SaveSystem::kLoginFile)));
    EXPECT_EQ(PlayerDataManager::Instance()->m_memberData.account, "");
    EXPECT_FALSE(GameManager::Instance()->IsLogin());
}

// A status of 500 must stop the call before the reply line is logged, and leave a warning that
// carries the status number.
TEST_F(WebApiServer, FailedRequestShowsTheNetworkErrorOnly) {
    ASSERT_TRUE(sim.Control("mode=500").is_object());
    api().PressLogin("0912345678", "demo-pass-1234");
    ASSERT_GE(run->Settle(), 0);
    EXPECT_EQ(s().toast.Text(), kNetworkError);
    EXPECT_FALSE(s().log.Contains(WebApiManager::kFormUploadComplete));
    bool warned = false;
    for (const auto& r : s().log.Records()) warned |= r.level == LogLevel::Warning && r.text.find("500") != std::string::npos;
    EXPECT_TRUE(warned);
    EXPECT_FALSE(SaveSystem::LoadLoginData());
    EXPECT_FALSE(GameManager::Instance()->IsLogin());
}

// Here the request itself succeeds but the body is empty, so there is no message to show and no
// result to report. Both calls are in flight together, and Settle waits for the two of them.
TEST_F(WebApiServer, ReplyThatIsNotTheEnvelopeEndsWithoutAToast) {
    ASSERT_TRUE(sim.Control("mode=empty").is_object());
    bool called = false;
    api().PressSubmit({.account = "0900000001", .password = "p"}, [&] { called = true; });
    api().PressLogin("0912345678", "demo-pass-1234");
    ASSERT_GE(run->Settle(), 0);
    EXPECT_EQ(s().toast.ShownCount(), 0u);
    EXPECT_FALSE(called);
    EXPECT_FALSE(SaveSystem::LoadLoginData());
}

TEST_F(WebApiServer, SavedLoginLogsInAtTheNextStart) {
    api().PressLogin("0987654321", "歌唱123");
    ASSERT_GE(run->Settle(), 0);
    ASSERT_TRUE(GameManager::Instance()->IsLogin());
    std::string root = run->dir.str();
    // The next run on the same folder: its start reads the login save and logs in by itself.
    TempDir keep;
    // The copy is taken while the first run still owns its folder; that run is then released
    // before the next is built, so the Instance() lookups below read the new run.
    fs::copy(root, keep.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    run.reset();
    WebApiRun next(WebApiRun::PinnedSettings(sim), keep.str());
    next.s().Start();
    ASSERT_GE(next.Settle(), 0);
    EXPECT_TRUE(GameManager::Instance()->IsLogin());
    EXPECT_EQ(PlayerDataManager::Instance()->m_memberData.username, "林美美");
    // Equal to the hash of the typed text, which shows the saved password is hashed once on its
    // way out. Saving the hash instead would have sent a hash of a hash.
    EXPECT_EQ(LastForm(sim), (Form{{"api", "login"}, {"account", "0987654321"}, {"password", WebApiManager::SHA256("歌唱123")}}));
}

// The callback means that a reply came, not that the account was made: it runs for the accepted
// and the refused form, and stays silent only when the request fails.
TEST_F(WebApiServer, RegistrationCallsBackAcceptedOrRefused) {
    int calls = 0;
    // The verification code is filled in but absent from the form expected below, so the submit
    // request must not carry it.
    SubmitData form{.account = "0955000111", .verificationCode = "123456", .password = "新密碼 1",
                    .email = "new@example.com", .username = "新會員", .birthday = "20000229", .gender = "女"};
    api().PressSubmit(form, [&] { ++calls; });
    ASSERT_GE(run->Settle(), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(s().toast.Text(), "註冊成功");
    EXPECT_EQ(LastForm(sim), (Form{{"api", "submit"},
                                   {"account", "0955000111"},
                                   {"password", WebApiManager::SHA256("新密碼 1")},
                                   {"username", "新會員"},
                                   {"email", "new@example.com"},
                                   {"birthday", "20000229"},
                                   {"gender", "女"}}));

    api().PressSubmit(form, [&] { ++calls; });  // the number is taken now
    ASSERT_GE(run->Settle(), 0);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(s().toast.Text(), "此手機號碼已註冊");

    // A failed request neither calls back nor logs the reply line.
    ASSERT_TRUE(sim.Control("mode=500").is_object());
    s().log.Clear();
    api().PressSubmit(form, [&] { ++calls; });
    ASSERT_GE(run->Settle(), 0);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(s().toast.Text(), kNetworkError);
}

// The link receives the code that was asked for after both replies, so a refused "12" replaces
// "482913" on the client.
TEST_F(WebApiServer, PhoneCodeBecomesTheExpectedCodeWhateverTheResult) {
    std::vector<std::string> codes;
    api().links.setPhoneCode = [&](const std::string& code) { codes.push_back(code); };
    api().PressSendPhoneVerification("0955000222", "482913");
    ASSERT_GE(run->Settle(), 0);
    EXPECT_EQ(s().toast.Text(), "驗證碼已發送");
    EXPECT_EQ(LastForm(sim), (Form{{"api", "phoneCode"}, {"account", "0955000222"}, {"targetCode", "482913"}}));
    api().PressSendPhoneVerification("0955000222", "12");
    ASSERT_GE(run->Settle(), 0);
    EXPECT_EQ(s().toast.Text(), "手機號碼或驗證碼格式錯誤");
    EXPECT_EQ(codes, (std::vector<std::string>{"482913", "12"}));
    // The server keeps the first code, because the refused request stored nothing.
    EXPECT_EQ(sim.State()["phoneCodes"]["0955000222"], "482913");
}

// The message holds an ampersand, a hash sign and a line break, which would cut or alter an
// unescaped form value. The server state must show it whole.
TEST_F(WebApiServer, FeedbackFormThroughThePlaybackLink) {
    const std::string message = "歌曲錯誤回報：10001 & #2 無法播放\n裝置：test-box";
    s().webApiLink->SendFeedBackForm(message);
    ASSERT_GE(run->Settle(), 0);
    EXPECT_EQ(s().toast.Text(), WebApiManager::kFeedbackSentToast);
    EXPECT_EQ(sim.State()["feedback"], nlohmann::json::array({message}));
    EXPECT_TRUE(s().log.Contains(WebApiManager::kFormUploadComplete));
    bool bodyLogged = false;
    for (const auto& r : s().log.Records()) bodyLogged |= r.text.find("感謝您的回饋") != std::string::npos;
    EXPECT_TRUE(bodyLogged);

    // Refused by the service: nothing is shown.
    api().SendFeedBackForm("");
    ASSERT_GE(run->Settle(), 0);
    // The count covers the whole run, so 1 is the toast of the first message and the refused one
    // added none.
    EXPECT_EQ(s().toast.ShownCount(), 1u);
}

// Follows song 10002 through both calls: it starts at 5, the loaded list sets it to 7, and the
// single raise makes it 8.
TEST_F(WebApiServer, RequestCountsReachTheCatalogue) {
    BookHolderSong asset = MakeAsset({MakeSong({{"id", "10001"}, {"request_count", "0"}}),
                                      MakeSong({{"id", "10002"}, {"request_count", "5"}}),
                                      MakeSong({{"id", "10003"}, {"request_count", "9"}})});
    SongDataManager::Instance()->LoadDataFromAsset(&asset);
    // Looks the song up again on each call, so it sees the current count. The id must be one of
    // the three above, since the result is dereferenced.
    auto count = [](const char* id) { return SongDataManager::Instance()->GetSongDataFromAsset(id)->request_count; };

    api().LoadSongRequest([](const std::vector<SongRequestData>& list) {
        SongDataManager::Instance()->LoadSongRequestCount(list);
    });
    ASSERT_GE(run->Settle(), 0);
    EXPECT_EQ(count("10001"), 42);
    EXPECT_EQ(count("10002"), 7);
    EXPECT_EQ(count("10003"), 9);  // not in the reply; 99999999 named no song and changed nothing
    EXPECT_EQ(s().toast.Text(), "點播次數已更新");
    EXPECT_EQ(LastForm(sim), (Form{{"api", "loadAllSongCount"}}));

    // Loading the list has already shown a toast, so the raise is measured against the count at
    // this point and not against zero.
    size_t toasts = s().toast.ShownCount();
    api().PlusSongRequest("10002");
    ASSERT_GE(run->Settle(), 0);
    EXPECT_EQ(count("10002"), 8);
    EXPECT_EQ(s().toast.ShownCount(), toasts);
    EXPECT_EQ(LastForm(sim), (Form{{"api", "plusSongCount"}, {"songID", "10002"}}));

    // A refused raise changes nothing.
    api().PlusSongRequest("not-a-number");
    ASSERT_GE(run->Settle(), 0);
    EXPECT_EQ(count("10002"), 8);
}

TEST_F(WebApiServer, AdvertisingLinesThroughTheMarqueeLink) {
    std::vector<std::vector<std::string>> received;
    s().webApiLink->LoadAdvertiseFromServer([&](const std::vector<std::string>& lines) { received.push_back(lines); });
    ASSERT_GE(run->Settle(), 0);
    ASSERT_EQ(received.size(), 1u);
    // The empty last entry is part of the result, so blank lines must not be dropped from the
    // list.
    EXPECT_EQ(received[0], (std::vector<std::string>{"歡迎光臨 KTV！本週新歌上架", "會員點歌享九折優惠", ""}));

    ASSERT_TRUE(sim.Control("mode=500").is_object());
    s().log.Clear();
    api().LoadAdvertiseFromServer([&](const std::vector<std::string>& lines) { received.push_back(lines); });
    ASSERT_GE(run->Settle(), 0);
    EXPECT_EQ(received.size(), 1u);
    EXPECT_EQ(s().toast.ShownCount(), 0u);
    // Guards the back() below, which is undefined on an empty list.
    ASSERT_FALSE(s().log.Records().empty());
    EXPECT_EQ(s().log.Records().back().level, LogLevel::Warning);
}

// The server holds its replies for 400 ms, so both requests are still open when the tasks are
// stopped after three frames. Stopping must release the requests too, or a late reply could still
// show a toast or write a save.
TEST_F(WebApiServer, TasksStopWithTheManager) {
    ASSERT_TRUE(sim.Control("mode=slow&slowMs=400").is_object());
    api().PressLogin("0912345678", "demo-pass-1234");
    api().SendFeedBackForm("late");
    ASSERT_EQ(api().RunningTasks(), 2u);
    for (int i = 0; i < 3; ++i) s().frame.Update(1.0 / 60);
    api().StopAllCoroutines();
    EXPECT_EQ(api().RunningTasks(), 0u);
    EXPECT_EQ(WebRequestEngine::Current()->Pending(), 0u);  // the requests went with their tasks
    // More frames give any leftover task a chance to run before the checks that nothing happened.
    for (int i = 0; i < 3; ++i) s().frame.Update(1.0 / 60);
    EXPECT_EQ(s().toast.ShownCount(), 0u);
    EXPECT_FALSE(SaveSystem::LoadLoginData());
}

// Every call, against a server whose key is not the pinned one, fails as a connection error.
TEST_F(WebApiServer, PinnedKeyDecidesEveryCall) {
    // None leaves the host without a pin, which hands the decision to the certificate authorities.
    enum class Pin { Right, Wrong, None };
    struct Row {
        const char* name;
        Pin pin;
        const char* mode;
        bool withCa;
        bool reaches;
    };
    // A matching pin is enough without a trusted chain, and a wrong pin fails even with one. The
    // chain decides only when the host has no pin.
    const std::vector<Row> rows = {
        {"right key", Pin::Right, "normal", false, true},
        {"wrong key pinned", Pin::Wrong, "normal", false, false},
        {"server shows another key", Pin::Right, "different-key", false, false},
        {"wrong key pinned, chain trusted", Pin::Wrong, "normal", true, false},
        {"unpinned host, system CAs", Pin::None, "normal", false, false},
        {"unpinned host, its CA trusted", Pin::None, "normal", true, true},
    };
    // Gives each row a number not yet registered, from 0911000001 to 0911000006, because the
    // server keeps its accounts between rows. One digit is appended, so the ten-digit length holds
    // for up to nine rows.
    int newAccount = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Every row sets its mode, so the other key shown in the third row does not carry over
        // into the fourth.
        ASSERT_TRUE(sim.Control(std::string("mode=") + r.mode).is_object());
        run.reset();
        Settings settings;
        settings.apiHost = sim.HttpsHostPort();
        if (r.pin != Pin::None) settings.pinnedKeys[sim.HttpsHostPort()] = r.pin == Pin::Right ? sim.pin : sim.altPin;
        run = std::make_unique<WebApiRun>(settings);
        if (r.withCa) api().caFile = caFile;
        // Empties the server's request list, so the count below belongs to this row alone.
        BlockingHttp("DELETE", sim.Http("/__requests"));

        int callbacks = 0;
        api().PressLogin("0912345678", "demo-pass-1234");
        api().PressSubmit({.account = "091100000" + std::to_string(++newAccount), .password = "p"}, [&] { ++callbacks; });
        api().PressSendPhoneVerification("0955000333", "111222");
        api().SendFeedBackForm("pin check");
        api().LoadSongRequest([&](const std::vector<SongRequestData>&) { ++callbacks; });
        api().PlusSongRequest("10001");
        api().LoadAdvertiseFromServer([&](const std::vector<std::string>&) { ++callbacks; });
        ASSERT_GE(run->Settle(), 0);

        if (r.reaches) {
            // Three of the seven calls take a callback: the registration, the song counts and the
            // advertising text.
            EXPECT_EQ(callbacks, 3);
            EXPECT_EQ(HttpsRequestsSeen(sim), 7u);
            EXPECT_TRUE(GameManager::Instance()->IsLogin());
        } else {
            EXPECT_EQ(callbacks, 0);
            // The connection is turned down while TLS is being set up, before any HTTP request is
            // sent, so the server has nothing to record.
            EXPECT_EQ(HttpsRequestsSeen(sim), 0u);
            // Six form calls, six network-error toasts; the advertising text only logs.
            EXPECT_EQ(s().toast.ShownCount(), 6u);
            EXPECT_EQ(s().toast.Text(), kNetworkError);
            EXPECT_FALSE(GameManager::Instance()->IsLogin());
        }
    }
}
