/*
 * Sends song error reports through GameManager and checks their exact text. A fake web API
 * collects the reports in its feedback list; without one the same text must land in the log. Guest
 * and member reports differ in their opening and in the song address, and the loading caption is
 * checked separately.
 */
#include <gtest/gtest.h>

#include "FakeWebApi.h"
#include "SingingRun.h"

using namespace ktv;
using ktv::test::FakeWebApi;
using ktv::test::SingingRun;

namespace {

// In the expected texts below "\\n" and "\\t" are the two characters backslash and letter.
TEST(SongErrorMessage, GuestReportOfACatalogueSong) {
    SingingRun run;
    FakeWebApi web;
    run.gm().webApi = &web;
    SongRef song = SingingRun::Song("1001", "月亮代表我的心", "鄧麗君");
    song->description = "\\華語";
    run.gm().SendSongError(song, "LoadFailed");
    // An ASSERT, because the lines below index feedback[0] and must not run on an empty list.
    ASSERT_EQ(web.feedback.size(), 1u);
    EXPECT_EQ(web.feedback[0],
              "寄送會員-會員姓名：訪客\\n"
              "歌曲ID：1001\\n歌曲名：月亮代表我的心\\n歌手名：鄧麗君\\n"
              "歌曲網址：http://cdn.test/video/華語/1001.mp4\\n"
              "錯誤訊息：LoadFailed\\n"
              "Desktop Test Model test-box");
    EXPECT_EQ(web.feedback[0].find('\n'), std::string::npos) << "no real line break";
    EXPECT_EQ(web.feedback[0].find('\t'), std::string::npos) << "no real tab";
}

TEST(SongErrorMessage, MemberReportOfAnOnlineVideo) {
    SingingRun run;
    FakeWebApi web;
    run.gm().webApi = &web;
    run.pdm().m_memberData.account = "0912345678";
    run.pdm().m_memberData.username = "王小明";
    // Logged in, the report opens with account and name, parted by a two-character "\t", instead
    // of the guest label.
    run.gm().SetLoginState(true);
    // The three device fields, joined by spaces, close the report.
    run.host->device = {"Handheld", "Pixel 7", "living-room"};
    run.gm().SendSongError(SingingRun::OnlineSong("dQw4w9WgXcQ", "Never"), "DecodeFailed");
    ASSERT_EQ(web.feedback.size(), 1u);
    EXPECT_EQ(web.feedback[0],
              "寄送會員-會員帳號：0912345678\\t會員姓名：王小明\\n"
              "歌曲ID：dQw4w9WgXcQ\\n歌曲名：Never\\n歌手名：Channel\\n"
              "歌曲網址：https://video.test/watch?v=dQw4w9WgXcQ\\n"
              "錯誤訊息：DecodeFailed\\n"
              "Handheld Pixel 7 living-room");
}

TEST(SongErrorMessage, WithoutAWebApiTheReportIsLogged) {
    SingingRun run;
    SongRef song = SingingRun::Song("7", "T", "S");
    // Built apart from the sending, from the same song and reason, so the log can be compared with
    // the complete text.
    std::string message = run.gm().BuildSongErrorMessage(*song, "Unknown");
    run.gm().SendSongError(song, "Unknown");
    EXPECT_TRUE(run.s().log.Contains("No member web API in this build: song error report not sent: " + message));
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(message.rfind("寄送會員-會員姓名：訪客\\n", 0), 0u);
}

TEST(SongErrorMessage, LoadingCaptionIsTitleDashesSingerAndALineBreak) {
    // The caption ends in a real line break, unlike the reports, which spell theirs as backslash
    // and letter.
    SongRef song = SingingRun::Song("1", "小幸運", "田馥甄");
    EXPECT_EQ(GameManager::LoadingCaption(*song), "小幸運--田馥甄\n");
}

}  // namespace
