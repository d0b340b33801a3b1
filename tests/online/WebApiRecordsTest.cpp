#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "online/member/MemberJson.h"
#include "online/member/RtJson.h"
#include "online/member/WebApiManager.h"
#include "support/TestServices.h"

using namespace ktv;

TEST(WebApiRecords, Sha256IsLowerCaseHexOfUtf8Bytes) {
    struct Row {
        const char* text;
        const char* digest;
    };
    const std::vector<Row> rows = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"歌唱123", "b0bd065a5c6296809b2b226e0b2ff6ddbdbede5d8bbefd049140e51eb2df2c56"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(WebApiManager::SHA256(r.text), r.digest);
    }
}

TEST(WebApiRecords, EnvelopeIsReadByItsExactKeys) {
    auto ok = RtJson::FromJson(R"({"result":true,"jsonData":"{\"id\":\"7\"}","message":"登入成功"})");
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->result);
    EXPECT_EQ(ok->jsonData, R"({"id":"7"})");
    EXPECT_EQ(ok->message, "登入成功");

    auto bare = RtJson::FromJson(R"({"result":false})");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->result);
    EXPECT_EQ(bare->message, "");

    for (const char* notEnvelope : {"", "null", "[]", "\"text\"", "<html>500</html>", R"({"Result":true})",
                                    R"({"result":"true"})", R"({"result":true,"message":5})",
                                    R"({"result":true,"jsonData":{"id":1}})", R"({"result":true)"}) {
        SCOPED_TRACE(notEnvelope);
        EXPECT_FALSE(RtJson::FromJson(notEnvelope));
    }
}

TEST(WebApiRecords, MemberRecordKeepsEveryField) {
    auto m = MemberJson::ReadMemberData(R"({"id":"3","account":"0912345678","email":"a@b.c","username":"王小明",
        "birthday":"19900101","gender":2,"submit_time":"2024-03-01 12:00:00"})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, "3");
    EXPECT_EQ(m->account, "0912345678");
    EXPECT_EQ(m->email, "a@b.c");
    EXPECT_EQ(m->username, "王小明");
    EXPECT_EQ(m->birthday, "19900101");
    EXPECT_EQ(m->gender, 2);
    EXPECT_EQ(m->submit_time, "2024-03-01 12:00:00");

    EXPECT_FALSE(MemberJson::ReadMemberData(R"({"account":1})"));
    EXPECT_FALSE(MemberJson::ReadMemberData(R"({"gender":"2"})"));
    EXPECT_FALSE(MemberJson::ReadMemberData(R"({"gender":99999999999})"));
    EXPECT_FALSE(MemberJson::ReadMemberData(""));
    // Keys are case-sensitive: "Account" is not the account.
    auto other = MemberJson::ReadMemberData(R"({"Account":"x"})");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->account, "");
}

TEST(WebApiRecords, SongRequestListSkipsUnreadableEntries) {
    test::TestRun run;
    auto list = MemberJson::ReadSongRequestList(
        R"({"songRequestList":[{"id":1,"songID":10001,"count":42},{"id":"x"},5,{"id":3,"songID":7,"count":0}]})");
    ASSERT_TRUE(list);
    std::vector<SongRequestData> expected = {{1, 10001, 42}, {3, 7, 0}};
    EXPECT_EQ(list->songRequestList, expected);
    EXPECT_EQ(run.s().log.Count("Song request entry skipped: {\"id\":\"x\"}"), 1u);

    EXPECT_FALSE(MemberJson::ReadSongRequestList(R"({"songRequestList":{}})"));
    EXPECT_FALSE(MemberJson::ReadSongRequestList(R"({"list":[]})"));
    auto one = MemberJson::ReadSongRequestData(R"({"id":2,"songID":10002,"count":8})");
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, (SongRequestData{2, 10002, 8}));
}

TEST(WebApiRecords, AdvertisingTextSplitsAtEveryLineFeed) {
    struct Row {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    };
    const std::vector<Row> rows = {
        {"two lines ended", "歡迎\n優惠\n", {"歡迎", "優惠", ""}},
        {"no final line feed", "a\nb", {"a", "b"}},
        {"empty line inside", "a\n\nb", {"a", "", "b"}},
        {"carriage return stays", "a\r\nb\r\n", {"a\r", "b\r", ""}},
        {"empty text", "", {""}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(WebApiManager::SplitLines(r.text), r.lines);
    }
}
