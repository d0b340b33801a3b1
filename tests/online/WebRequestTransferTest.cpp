#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "online/web/AccountCredentials.h"
#include "online/web/WebRequestTransfer.h"
#include "support/TestServices.h"

using namespace ktv;

TEST(WebRequestForm, FieldsKeepTheirOrderAndValuesArePercentEncodedUtf8) {
    struct Row {
        const char* name;
        WebRequestTransfer::Form form;
        std::string body;
    };
    const std::vector<Row> rows = {
        {"plain", {{"api", "login"}, {"account", "0912345678"}}, "api=login&account=0912345678"},
        {"order kept", {{"z", "1"}, {"a", "2"}, {"m", "3"}}, "z=1&a=2&m=3"},
        {"Chinese", {{"username", "王小明"}}, "username=%E7%8E%8B%E5%B0%8F%E6%98%8E"},
        {"reserved characters", {{"q", "a&b=c+d #1?/%"}}, "q=a%26b%3Dc%2Bd+%231%3F%2F%25"},
        {"unreserved kept", {{"k", "AZaz09-_.*"}}, "k=AZaz09-_.*"},
        {"empty value", {{"api", "loadAllSongCount"}, {"x", ""}}, "api=loadAllSongCount&x="},
        {"line feed and emoji", {{"message", "歌曲錯誤\n🎤"}}, "message=%E6%AD%8C%E6%9B%B2%E9%8C%AF%E8%AA%A4%0A%F0%9F%8E%A4"},
        {"no fields", {}, ""},
    };
    for (const auto& r : rows) EXPECT_EQ(WebRequestTransfer::EncodeForm(r.form), r.body) << r.name;
}

TEST(AccountCredentials, ScrubRemovesTheAccountInEveryForm) {
    AccountCredentials account{"brellinco", "a1f05c9d2e60"};
    struct Row {
        std::string text;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"Access denied: 530", "Access denied: 530"},
        {"ftp://brellinco:a1f05c9d2e60@cdn.example.com//video/1.mp4 failed",
         "ftp://***:***@cdn.example.com//video/1.mp4 failed"},
        {"user brellinco rejected", "user *** rejected"},
        {"a1f05c9d2e60a1f05c9d2e60", "******"},
    };
    for (const auto& r : rows) EXPECT_EQ(account.Scrub(r.text), r.expected) << r.text;

    AccountCredentials spaced{"KTV 使用者", "p@ss word"};
    std::string scrubbed = spaced.Scrub("KTV 使用者 / KTV%20%E4%BD%BF%E7%94%A8%E8%80%85 / p%40ss+word / p@ss word");
    EXPECT_EQ(scrubbed, "*** / *** / *** / ***");
}

TEST(WebRequestTransfer, RequestsThatCannotStartEndAtOnceWithoutTouchingDisk) {
    test::TestRun run;
    auto missingFolder = std::filesystem::path(run.dir.str()) / "no-such-folder" / "song.mp4";
    struct Row {
        const char* name;
        std::string url;
        std::filesystem::path file;
        WebResult result;
    };
    const std::vector<Row> rows = {
        {"malformed address", "http://[::1", {}, WebResult::ConnectionError},
        {"local files are not web requests", "file:///etc/hostname", {}, WebResult::ConnectionError},
        {"other schemes", "gopher://127.0.0.1/", {}, WebResult::ConnectionError},
        {"download folder missing", "http://127.0.0.1:9/x", missingFolder, WebResult::DataProcessingError},
        // An empty host setting: libcurl would look up "Rondel_App" as the host.
        {"empty host", "https:///Rondel_App/AdvertiseMessage.txt", {}, WebResult::ConnectionError},
        {"empty host, nothing after it", "http://", {}, WebResult::ConnectionError},
        {"empty ftp host", "ftp:///video/video/808279.mp4", {}, WebResult::ConnectionError},
    };
    for (const auto& r : rows) {
        WebRequestTransfer request = WebRequestTransfer::Get(r.url);
        if (!r.file.empty()) request.SetDownloadFile(r.file);
        request.Send();
        EXPECT_TRUE(request.IsDone()) << r.name;
        EXPECT_EQ(request.GetResult(), r.result) << r.name;
        EXPECT_FALSE(request.Error().empty()) << r.name;
        if (std::string(r.name).find("empty") != std::string::npos) {
            EXPECT_EQ(request.Error(), "No host in the address " + r.url + " (its host setting is empty): not requested");
        }
    }
    EXPECT_FALSE(std::filesystem::exists(missingFolder.parent_path()));
}

TEST(WebRequestTransfer, AbortBeforeSendingEndsTheRequestAsAborted) {
    test::TestRun run;
    WebRequestTransfer request = WebRequestTransfer::Get("http://127.0.0.1:9/");
    request.Abort();
    EXPECT_TRUE(request.IsDone());
    EXPECT_EQ(request.GetResult(), WebResult::ConnectionError);
    EXPECT_EQ(request.Error(), "Request aborted");
    request.Send();  // a finished request is not sent again
    EXPECT_EQ(request.Error(), "Request aborted");
}
