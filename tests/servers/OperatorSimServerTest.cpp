/*
 * Exercises a simulated operator server over real HTTP: member login and registration, phone
 * codes, feedback, song counts and conditional fetches of static files. The fixture holds the
 * server process as a plain member, so each test starts its own and sees no state left by another.
 * API tests go through Call, which posts a form and checks the reply envelope. The payload inside
 * that envelope is JSON packed in a string, so tests parse a second time to read it. Static files
 * are fetched with curl directly, because those tests need request and response headers.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "online/web/WebRequestTransfer.h"
#include "servers/BlockingHttp.h"
#include "servers/OperatorSimProcess.h"

using namespace ktv;
using namespace ktv::test;

namespace {

// Hashes the raw bytes of the text, so a Chinese password is hashed in its UTF-8 form. The result
// is 64 lower-case hex digits.
std::string Sha256(const std::string& text) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
    std::string hex;
    char buf[3];
    for (unsigned char b : d) {
        // The zero padding keeps two digits for each byte: 10 becomes "0a", not "a". The buffer
        // holds those two digits and the terminating null.
        std::snprintf(buf, sizeof buf, "%02x", b);
        hex += buf;
    }
    return hex;
}

// A file that can't be opened leaves the text empty, and parsing empty text throws, so a wrong
// fixture path fails the test instead of yielding empty data.
nlohmann::json Fixture(const std::string& rel) {
    std::ifstream in(std::string(KTV_OPERATOR_SIM_FIXTURES) + "/" + rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return nlohmann::json::parse(ss.str());
}

class OperatorSimServer : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test talks to a server
    // that didn't start.
    void SetUp() override { ASSERT_TRUE(sim.ok) << sim.error; }

    // One member API call; the envelope must hold exactly its three keys with their types.
    nlohmann::json Call(const WebRequestTransfer::Form& form) {
        HttpReply reply = BlockingHttp("POST", sim.Http("/api/CorvexWebAPI.php"), WebRequestTransfer::EncodeForm(form));
        EXPECT_EQ(reply.status, 200) << reply.error;
        // With exceptions turned off, malformed text gives a discarded value for which is_object()
        // is false, so a non-JSON reply is reported with its body.
        auto json = nlohmann::json::parse(reply.body, nullptr, false);
        EXPECT_TRUE(json.is_object()) << reply.body;
        // On an empty object the caller's lookup of "result" gives null, which equals neither true
        // nor false, so the caller's own check fails too.
        if (!json.is_object()) return nlohmann::json::object();
        // The size is checked before the lookups below, because operator[] on a non-const object
        // inserts a null for a missing key and would change the count.
        EXPECT_EQ(json.size(), 3u) << reply.body;
        EXPECT_TRUE(json["result"].is_boolean());
        EXPECT_TRUE(json["jsonData"].is_string());
        EXPECT_TRUE(json["message"].is_string());
        return json;
    }

    OperatorSimProcess sim{{"--member", "0911000111:新會員密碼"}};
};

}  // namespace

TEST_F(OperatorSimServer, LoginComparesTheSha256OfThePassword) {
    auto member = Fixture("members.json")[0];
    const std::string account = member["account"];
    const std::string password = member["password"];
    struct Row {
        const char* name;
        std::string account;
        std::string password;
        bool result;
    };
    const std::vector<Row> rows = {
        {"hashed password", account, Sha256(password), true},
        {"plain password", account, password, false},
        {"upper-case hash", account, [&] {
             // Only a-f change here, since digits have no case: "3fa0" would become "3FA0". The
             // row shows that the server compares the digest exactly as sent.
             std::string h = Sha256(password);
             for (auto& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return h;
         }(), false},
        {"wrong password", account, Sha256(password + "x"), false},
        {"unknown account", "0900000000", Sha256(password), false},
        {"member from the command line", "0911000111", Sha256("新會員密碼"), true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto reply = Call({{"api", "login"}, {"account", r.account}, {"password", r.password}});
        EXPECT_EQ(reply["result"], r.result);
        EXPECT_FALSE(reply["message"].get<std::string>().empty());
        // A refused login carries no payload, and parsing the empty string would throw, so the row
        // ends here.
        if (!r.result) {
            EXPECT_EQ(reply["jsonData"], "");
            continue;
        }
        auto data = nlohmann::json::parse(reply["jsonData"].get<std::string>());
        for (const char* key : {"id", "account", "email", "username", "birthday", "submit_time"})
            EXPECT_TRUE(data[key].is_string()) << key;
        EXPECT_TRUE(data["gender"].is_number_integer());
        EXPECT_EQ(data["account"], r.account);
    }
    // The loop compares only the account, as its rows cover two members. This extra login ties the
    // user name to the fixture record.
    auto data = nlohmann::json::parse(
        Call({{"api", "login"}, {"account", account}, {"password", Sha256(password)}})["jsonData"].get<std::string>());
    EXPECT_EQ(data["username"], member["username"]);
}

TEST_F(OperatorSimServer, RegistrationThenLogin) {
    // The password is registered as its hash, so the later login must send the same hash.
    const WebRequestTransfer::Form submit = {{"api", "submit"},         {"account", "0922333444"},
                                             {"password", Sha256("pw")}, {"username", "陳大文"},
                                             {"email", "tai@example.com"}, {"birthday", "20000229"},
                                             {"gender", "男"}};
    EXPECT_EQ(Call(submit)["result"], true);
    EXPECT_EQ(Call(submit)["result"], false);  // the number is taken now
    // The account is a new number, so this refusal comes from the missing fields and not from a
    // duplicate.
    EXPECT_EQ(Call({{"api", "submit"}, {"account", "0922333555"}})["result"], false);
    auto login = Call({{"api", "login"}, {"account", "0922333444"}, {"password", Sha256("pw")}});
    ASSERT_EQ(login["result"], true);
    auto data = nlohmann::json::parse(login["jsonData"].get<std::string>());
    EXPECT_EQ(data["username"], "陳大文");
    EXPECT_EQ(data["birthday"], "20000229");
    // Gender goes in as text and comes back as a number: "男" is stored as 1.
    EXPECT_EQ(data["gender"], 1);
}

TEST_F(OperatorSimServer, PhoneCodeFeedbackAndCountsAreKept) {
    EXPECT_EQ(Call({{"api", "phoneCode"}, {"account", "0922333444"}, {"targetCode", "123456"}})["result"], true);
    EXPECT_EQ(Call({{"api", "phoneCode"}, {"account", "0922333444"}, {"targetCode", "12ab"}})["result"], false);
    // The line break, the ampersand and the Chinese text must all survive form encoding; a bare &
    // would end the field early.
    const std::string message = "歌曲錯誤回報：晴天\n沒有聲音 & 畫面停住";
    EXPECT_EQ(Call({{"api", "feedback"}, {"message", message}})["result"], true);
    EXPECT_EQ(Call({{"api", "feedback"}, {"message", ""}})["result"], false);

    auto seeded = Fixture("song_counts.json")["songRequestList"];
    // The full list is loaded before any plusSongCount call, since those calls change the counts
    // and it would no longer equal the seeded list.
    auto load = Call({{"api", "loadAllSongCount"}});
    ASSERT_EQ(load["result"], true);
    EXPECT_EQ(nlohmann::json::parse(load["jsonData"].get<std::string>())["songRequestList"], seeded);

    int songID = seeded[0]["songID"];
    int count = seeded[0]["count"];
    auto plus = Call({{"api", "plusSongCount"}, {"songID", std::to_string(songID)}});
    ASSERT_EQ(plus["result"], true);
    auto row = nlohmann::json::parse(plus["jsonData"].get<std::string>());
    EXPECT_EQ(row["songID"], songID);
    EXPECT_EQ(row["count"], count + 1);
    // A song without a count starts from zero, so its first plus returns 1. This relies on 777
    // being absent from the seeded list.
    auto fresh = nlohmann::json::parse(Call({{"api", "plusSongCount"}, {"songID", "777"}})["jsonData"].get<std::string>());
    EXPECT_EQ(fresh["count"], 1);
    // The ID must be numeric as a whole; "7x" is not read as 7.
    EXPECT_EQ(Call({{"api", "plusSongCount"}, {"songID", "7x"}})["result"], false);
    EXPECT_EQ(Call({{"api", "noSuchCall"}})["result"], false);

    auto state = sim.State();
    // The rejected "12ab" came after "123456" for the same account and must not have replaced it.
    // Likewise the empty feedback must not appear in the list below.
    EXPECT_EQ(state["phoneCodes"]["0922333444"], "123456");
    EXPECT_EQ(state["feedback"], nlohmann::json::array({message}));
}

TEST_F(OperatorSimServer, StaticFilesRevalidateWithTheirEtag) {
    // Returns the status and the ETag with its quotes. An empty etag argument sends no
    // If-None-Match; the status stays 0 if no reply arrives.
    auto fetch = [&](const std::string& path, const std::string& etag) {
        CURL* e = curl_easy_init();
        std::string url = sim.Http(path);
        curl_slist* headers = nullptr;
        if (!etag.empty()) headers = curl_slist_append(headers, ("If-None-Match: " + etag).c_str());
        std::string tag;
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
        // The body is dropped, but its full size must be returned or curl aborts the transfer. The
        // unary plus turns the lambda into the plain function pointer that a variadic call needs.
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
            std::string line(p, s * n);
            // "ETag: " is 6 characters long. For the line ETag: "ab" plus CR LF, the last kept
            // index is 9, so 9 - 5 = 4 characters are taken: "ab" with its quotes.
            if (line.rfind("ETag: ", 0) == 0) *static_cast<std::string*>(u) = line.substr(6, line.find_last_not_of("\r\n") - 5);
            return s * n;
        });
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &tag);
        curl_easy_perform(e);
        long status = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(e);
        curl_slist_free_all(headers);
        return std::pair{status, tag};
    };
    const std::string picture = "/Rondel_App/Image/area/%E5%8C%97%E9%83%A8.png";
    auto [first, tag] = fetch(picture, "");
    EXPECT_EQ(first, 200);
    ASSERT_FALSE(tag.empty());
    EXPECT_EQ(fetch(picture, tag).first, 304);
    EXPECT_EQ(fetch(picture, "\"stale\"").first, 200);
    EXPECT_EQ(fetch("/singer/Bruno+Mars.jpg", "").first, 200);
    EXPECT_EQ(fetch("/%2E%2E/members.json", "").first, 404);  // no way out of the fixture folders
    // In this mode even a tag that matched before gets the full picture, and the reply has no ETag
    // header.
    sim.Control("mode=no-etag");
    auto [plain, none] = fetch(picture, tag);
    EXPECT_EQ(plain, 200);
    EXPECT_EQ(none, "");
}
