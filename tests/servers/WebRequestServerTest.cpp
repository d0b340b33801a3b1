/*
 * Checks single web requests against operator-sim: what arrives at the server, and what the
 * request reports once it has ended. Send only starts a transfer, and it advances as frames are
 * pumped, so the helper Run sends and then pumps until the request is done. The tests cover bodies
 * kept in memory and bodies written to a file, where a temporary file must vanish on failure,
 * abort or release. Paced blobs and delayed replies keep a transfer open long enough to observe it
 * midway.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "online/web/WebRequestEngine.h"
#include "online/web/WebRequestTransfer.h"
#include "servers/FramePump.h"
#include "servers/OnlineRun.h"
#include "servers/OperatorSimProcess.h"
#include "servers/VsftpdProcess.h"
#include "support/TestFiles.h"

using namespace ktv;
using namespace ktv::test;
namespace fs = std::filesystem;

namespace {

// The tests compare these files with what the server sends, so expected text is not repeated here.
std::string Fixture(const std::string& rel) { return ReadFile(fs::path(KTV_OPERATOR_SIM_FIXTURES) / rel); }

// Lists whatever is in the folder, temporaries included. Directory order is unspecified, so
// comparing the result with a fixed list works only while at most one file is expected.
std::vector<std::string> FilesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

// The coroutine holds references, so the request, the frame and the counter must all outlive the
// task.
Task AwaitRequest(WebRequestTransfer& request, Frame& frame, int64_t& resumedAt) {
    co_await request;
    resumedAt = static_cast<int64_t>(frame.FrameCount());
}

class WebRequestServer : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a server.
    void SetUp() override { ASSERT_TRUE(sim.ok) << sim.error; }

    // Sends and drives frames until the request ends; the frames it took.
    int Run(WebRequestTransfer& request) {
        // The request must be sent before pumping starts, since frames alone do not begin it.
        request.Send();
        return PumpUntil(run.s(), [&] { return request.IsDone(); });
    }

    // Can be called repeatedly in one test, because creating a folder that already exists is not
    // an error.
    fs::path Downloads() {
        fs::path d = fs::path(run.dir.str()) / "downloads";
        fs::create_directories(d);
        return d;
    }

    OperatorSimProcess sim;
    OnlineRun run;
};

}  // namespace

// Header names are looked up in mixed case on purpose, since HTTP header names ignore case. A
// header that was not sent gives no value.
TEST_F(WebRequestServer, GetKeepsTheBodyAndTheReplyHeaders) {
    WebRequestTransfer request = WebRequestTransfer::Get(sim.Http("/Rondel_App/AdvertiseMessage.txt"));
    ASSERT_GE(Run(request), 1);
    EXPECT_EQ(request.GetResult(), WebResult::Success) << request.Error();
    EXPECT_EQ(request.ResponseCode(), 200);
    std::string expected = Fixture("web/Rondel_App/AdvertiseMessage.txt");
    // Without this, an empty fixture and an empty body would match and the comparison would prove
    // nothing.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(request.Text(), expected);
    EXPECT_EQ(request.DownloadedBytes(), expected.size());
    EXPECT_EQ(request.DownloadProgress(), 1.0f);
    EXPECT_EQ(request.GetResponseHeader("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(request.GetResponseHeader("Content-Length"), std::to_string(expected.size()));
    EXPECT_TRUE(request.GetResponseHeader("ETAG").has_value());
    EXPECT_FALSE(request.GetResponseHeader("X-Not-Sent").has_value());
}

TEST_F(WebRequestServer, PostSendsTheFormFieldsInOrderAsUtf8) {
    // The message holds characters with a meaning of their own in a form body: an ampersand, an
    // equals sign, a percent sign and a plus. The names are not in alphabetical order, so a sorted
    // form would fail, and the empty value must still be sent.
    const WebRequestTransfer::Form form = {
        {"api", "feedback"}, {"account", "0912345678"}, {"message", "歌曲「晴天」沒有聲音 & 畫面 #2 = 100% +1"},
        {"empty", ""},       {"zeta", "last"}};
    WebRequestTransfer request = WebRequestTransfer::Post(sim.Http("/__echo"), form);
    ASSERT_GE(Run(request), 1);
    ASSERT_EQ(request.GetResult(), WebResult::Success) << request.Error();
    auto echo = nlohmann::json::parse(request.Text());
    EXPECT_EQ(echo["contentType"], "application/x-www-form-urlencoded");
    ASSERT_EQ(echo["fields"].size(), form.size());
    for (size_t i = 0; i < form.size(); ++i) {
        EXPECT_EQ(echo["fields"][i][0], form[i].first) << i;
        EXPECT_EQ(echo["fields"][i][1], form[i].second) << i;
    }
    // The echo shows the fields as the server decoded them; this record shows the raw body, which
    // must match the encoder's output exactly.
    auto arrived = sim.Requests();
    ASSERT_FALSE(arrived.empty());
    EXPECT_EQ(arrived.back()["method"], "POST");
    EXPECT_EQ(arrived.back()["body"], WebRequestTransfer::EncodeForm(form));
}

TEST_F(WebRequestServer, RequestHeadersGoOutAndReplyHeadersComeBack) {
    WebRequestTransfer request = WebRequestTransfer::Get(sim.Http("/__headers"));
    request.SetRequestHeader("If-None-Match", "\"3f2a\"");
    request.SetRequestHeader("X-Ktv-Device", "tv");
    ASSERT_GE(Run(request), 1);
    ASSERT_EQ(request.GetResult(), WebResult::Success) << request.Error();
    auto seen = nlohmann::json::parse(request.Text());
    EXPECT_EQ(seen["If-None-Match"], "\"3f2a\"");
    EXPECT_EQ(seen["X-Ktv-Device"], "tv");
    EXPECT_EQ(request.GetResponseHeader("x-sim-reply"), "one");
    bool cookie = false;
    // Searches the whole list for one exact pair, so other cookies in the same reply do not
    // matter.
    for (const auto& [name, value] : request.GetResponseHeaders()) cookie |= name == "Set-Cookie" && value == "a=1";
    EXPECT_TRUE(cookie);
}

TEST_F(WebRequestServer, StatusesAboveFourHundredAreProtocolErrors) {
    struct Row {
        WebRequestTransfer::Method method;
        std::string url;
        WebResult result;
        long code;
        std::string error;
    };
    using M = WebRequestTransfer::Method;
    // A 304 still counts as success, and the error rows start at 403. For those the error text is
    // the status line of the reply, while successful rows leave it empty.
    const std::vector<Row> rows = {
        {M::Get, sim.Http("/__status/200"), WebResult::Success, 200, ""},
        {M::Get, sim.Http("/__status/304"), WebResult::Success, 304, ""},
        {M::Get, sim.Http("/__status/404"), WebResult::ProtocolError, 404, "HTTP/1.1 404 Not Found"},
        {M::Get, sim.Http("/__status/500"), WebResult::ProtocolError, 500, "HTTP/1.1 500 Internal Server Error"},
        {M::Get, sim.Http("/Rondel_App/no-such-file.txt"), WebResult::ProtocolError, 404, "HTTP/1.1 404 Not Found"},
        {M::Head, sim.Http("/__status/403"), WebResult::ProtocolError, 403, "HTTP/1.1 403 Forbidden"},
        {M::Head, sim.Stream("/videoplayback?id=dQ22Regular&itag=22"), WebResult::Success, 200, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.url);
        WebRequestTransfer request(r.method, r.url);
        ASSERT_GE(Run(request), 1);
        EXPECT_EQ(request.GetResult(), r.result) << request.Error();
        EXPECT_EQ(request.ResponseCode(), r.code);
        EXPECT_EQ(request.Error(), r.error);
        // A HEAD reply carries no body, whether its status is 200 or 403.
        if (r.method == M::Head) {
            EXPECT_EQ(request.Text(), "");
        }
    }
}

TEST_F(WebRequestServer, ServerSwitchesFlipAtRunTime) {
    struct Row {
        std::string control;
        std::string url;
        WebRequestTransfer::Method method;
        WebResult result;
        long code;
        std::string body;  // "*" = the fixture text
    };
    using M = WebRequestTransfer::Method;
    const std::string advert = sim.Http("/Rondel_App/AdvertiseMessage.txt");
    const std::string search = sim.Http("/api/v1/search?q=x&page=1");
    // The rows are steps in a sequence, since each control changes the same running server. A
    // scope limits the 500 to one path and leaves the advertising text working. The stream-403
    // mode refuses a video path on the stream port but not the same path on the HTTP port.
    const std::vector<Row> rows = {
        {"mode=500", advert, M::Get, WebResult::ProtocolError, 500, "Internal Server Error"},
        {"mode=empty", advert, M::Get, WebResult::Success, 200, ""},
        {"mode=normal", advert, M::Get, WebResult::Success, 200, "*"},
        {"mode=500&scope=/api/v1/search", advert, M::Get, WebResult::Success, 200, "*"},
        {"mode=500&scope=/api/v1/search", search, M::Get, WebResult::ProtocolError, 500, "Internal Server Error"},
        {"mode=stream-403", sim.Stream("/videoplayback?id=a&itag=22"), M::Head, WebResult::ProtocolError, 403, ""},
        {"mode=stream-403", sim.Http("/videoplayback?id=a&itag=22"), M::Head, WebResult::Success, 200, ""},
        {"mode=normal", sim.Stream("/videoplayback?id=a&itag=22"), M::Head, WebResult::Success, 200, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.control + " " + r.url);
        ASSERT_TRUE(sim.Control(r.control).is_object());
        WebRequestTransfer request(r.method, r.url);
        ASSERT_GE(Run(request), 1);
        EXPECT_EQ(request.GetResult(), r.result) << request.Error();
        EXPECT_EQ(request.ResponseCode(), r.code);
        EXPECT_EQ(request.Text(), r.body == "*" ? Fixture("web/Rondel_App/AdvertiseMessage.txt") : r.body);
    }
}

TEST_F(WebRequestServer, QueryReachesTheServerAsSent) {
    // Decoded, q is "a&b#c 歌+1". Decoding and re-encoding on the way could change the escapes or
    // split the value at the ampersand, so the raw query must arrive unchanged.
    const std::string query = "q=a%26b%23c%20%E6%AD%8C%2B1&type=video&page=1&region=TW";
    WebRequestTransfer request = WebRequestTransfer::Get(sim.Http("/api/v1/search?" + query));
    ASSERT_GE(Run(request), 1);
    ASSERT_EQ(request.GetResult(), WebResult::Success) << request.Error();
    auto arrived = sim.Requests();
    ASSERT_FALSE(arrived.empty());
    EXPECT_EQ(arrived.back()["path"], "/api/v1/search");
    EXPECT_EQ(arrived.back()["query"], query);
    auto page = nlohmann::json::parse(request.Text());
    auto fixture = nlohmann::json::parse(Fixture("invidious/search/page1.json"));
    // The sizes must agree before the loop, because it indexes both arrays by the same position.
    ASSERT_EQ(page.size(), fixture.size());
    for (size_t i = 0; i < page.size(); ++i) EXPECT_EQ(page[i].value("videoId", ""), fixture[i].value("videoId", ""));
}

TEST_F(WebRequestServer, BodyGoesToTheFileWhenTheRequestSucceeds) {
    const std::string url = sim.Http("/__blob?bytes=100000");
    // The same blob is first fetched into memory, which gives the content that the file is
    // compared with.
    WebRequestTransfer inMemory = WebRequestTransfer::Get(url);
    ASSERT_GE(Run(inMemory), 1);
    ASSERT_EQ(inMemory.Text().size(), 100000u);

    fs::path target = Downloads() / "song.mp4";
    WebRequestTransfer toFile = WebRequestTransfer::Get(url);
    toFile.SetDownloadFile(target);
    ASSERT_GE(Run(toFile), 1);
    EXPECT_EQ(toFile.GetResult(), WebResult::Success) << toFile.Error();
    // A body that goes to a file is not kept in memory as well, yet its bytes are still counted.
    EXPECT_EQ(toFile.Text(), "");
    EXPECT_EQ(toFile.DownloadedBytes(), 100000u);
    EXPECT_EQ(ReadFile(target), inMemory.Text());
    EXPECT_EQ(FilesIn(Downloads()), std::vector<std::string>{"song.mp4"});  // no temporary left
}

TEST_F(WebRequestServer, FailedDownloadLeavesNoFileAndKeepsAnOlderOne) {
    // One row fails after a reply and the other before any connection exists, so both ways of
    // failing must clean up.
    int closedPort = ClosedLoopbackPort();
    struct Row {
        const char* name;
        std::string url;
        WebResult result;
    };
    const std::vector<Row> rows = {
        {"error status", sim.Http("/__status/404"), WebResult::ProtocolError},
        {"refused connection", "http://127.0.0.1:" + std::to_string(closedPort) + "/song.mp4",
         WebResult::ConnectionError},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        fs::path target = Downloads() / "new.mp4";
        WebRequestTransfer request = WebRequestTransfer::Get(r.url);
        request.SetDownloadFile(target);
        ASSERT_GE(Run(request), 1);
        EXPECT_EQ(request.GetResult(), r.result) << request.Error();
        EXPECT_FALSE(fs::exists(target));
        EXPECT_TRUE(FilesIn(Downloads()).empty());

        fs::path older = Downloads() / "older.mp4";
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // the request starts.
        std::ofstream(older) << "earlier download";
        WebRequestTransfer again = WebRequestTransfer::Get(r.url);
        again.SetDownloadFile(older);
        ASSERT_GE(Run(again), 1);
        EXPECT_EQ(ReadFile(older), "earlier download");
        EXPECT_EQ(FilesIn(Downloads()), std::vector<std::string>{"older.mp4"});
        // The next row expects an empty folder, so the older file has to go.
        fs::remove(older);
    }
}

TEST_F(WebRequestServer, ProgressRisesFrameByFrameToOne) {
    // The blob is 16 chunks of 4096 bytes with a 15 ms pause, roughly 240 ms in all, which spreads
    // it over many frames.
    WebRequestTransfer request = WebRequestTransfer::Get(sim.Http("/__blob?bytes=65536&chunk=4096&pauseMs=15"));
    request.Send();
    std::vector<float> seen;
    // Progress is sampled before the check for the end, so the last sample is taken from the
    // finished request.
    ASSERT_GE(PumpUntil(run.s(), [&] {
                  seen.push_back(request.DownloadProgress());
                  return request.IsDone();
              }),
              1);
    ASSERT_EQ(request.GetResult(), WebResult::Success) << request.Error();
    EXPECT_EQ(seen.front(), 0.0f);
    EXPECT_EQ(seen.back(), 1.0f);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](float p) { return p > 0 && p < 1; }));
}

TEST_F(WebRequestServer, AbortEndsTheTransferAndRemovesThePartialFile) {
    fs::path target = Downloads() / "big.mp4";
    // At 4096 bytes every 50 ms the blob needs 1024 chunks, about 51 seconds, so the abort is sure
    // to land in the middle.
    WebRequestTransfer request = WebRequestTransfer::Get(sim.Http("/__blob?bytes=4194304&chunk=4096&pauseMs=50"));
    request.SetDownloadFile(target);
    request.Send();
    // Waits for the first bytes, because the check below needs a temporary file that is already
    // there.
    ASSERT_GE(PumpUntil(run.s(), [&] { return request.DownloadedBytes() > 0; }), 1);
    ASSERT_FALSE(request.IsDone());
    EXPECT_EQ(FilesIn(Downloads()).size(), 1u);  // the temporary file
    // No frame is pumped after this, so the result, the file and the engine's pending count must
    // all be settled when Abort returns.
    request.Abort();
    EXPECT_TRUE(request.IsDone());
    EXPECT_EQ(request.GetResult(), WebResult::ConnectionError);
    EXPECT_EQ(request.Error(), "Request aborted");
    EXPECT_TRUE(FilesIn(Downloads()).empty());
    EXPECT_EQ(WebRequestEngine::Current()->Pending(), 0u);
}

// Dropping the handle must have the same effect as Abort on the engine and the files. The request
// lives on the heap so that the test can choose the moment of its release.
TEST_F(WebRequestServer, ReleasingAnUnfinishedRequestAbortsIt) {
    auto request = std::make_unique<WebRequestTransfer>(
        WebRequestTransfer::Get(sim.Http("/__blob?bytes=4194304&chunk=4096&pauseMs=50")));
    request->SetDownloadFile(Downloads() / "big.mp4");
    request->Send();
    ASSERT_GE(PumpUntil(run.s(), [&] { return request->DownloadedBytes() > 0; }), 1);
    EXPECT_EQ(WebRequestEngine::Current()->Pending(), 1u);
    request.reset();
    EXPECT_EQ(WebRequestEngine::Current()->Pending(), 0u);
    EXPECT_TRUE(FilesIn(Downloads()).empty());
    run.s().frame.Update(1.0 / 60);  // the engine carries on without the released handle
}

TEST_F(WebRequestServer, TimeOutEndsAsConnectionError) {
    sim.Control("mode=slow&slowMs=1500");
    WebRequestTransfer request = WebRequestTransfer::Get(sim.Http("/Rondel_App/AdvertiseMessage.txt"));
    // The limit of 0.3 seconds is well under the server's delay of 1.5. The second request meets
    // the same delay with a limit of 10 and succeeds, so the limit alone decides the outcome.
    request.SetTimeout(0.3);
    ASSERT_GE(Run(request), 1);
    EXPECT_EQ(request.GetResult(), WebResult::ConnectionError);
    EXPECT_NE(request.Error().find("timed out"), std::string::npos) << request.Error();

    WebRequestTransfer patient = WebRequestTransfer::Get(sim.Http("/Rondel_App/AdvertiseMessage.txt"));
    patient.SetTimeout(10);
    ASSERT_GE(Run(patient), 1);
    EXPECT_EQ(patient.GetResult(), WebResult::Success) << patient.Error();
}

TEST_F(WebRequestServer, AwaitingTaskResumesInTheFrameTheRequestEnds) {
    // Eight chunks with 10 ms pauses keep the request open for several frames, so the task can be
    // seen waiting.
    WebRequestTransfer request = WebRequestTransfer::Get(sim.Http("/__blob?bytes=32768&chunk=4096&pauseMs=10"));
    int64_t resumedAt = -1;
    // Starting the task runs it as far as its co_await, which is why the request counts as started
    // before any frame is pumped.
    TaskHandle task = run.s().frame.Start(AwaitRequest(request, run.s().frame, resumedAt), "await request");
    EXPECT_TRUE(request.IsStarted());  // awaiting sends it
    int64_t doneAt = -1;
    ASSERT_GE(PumpUntil(run.s(), [&] {
                  if (!request.IsDone()) {
                      EXPECT_EQ(resumedAt, -1);
                      return false;
                  }
                  // Notes the first frame in which the request is seen as done. Resuming one frame
                  // later would leave resumedAt different from it.
                  if (doneAt < 0) doneAt = static_cast<int64_t>(run.s().frame.FrameCount());
                  return true;
              }),
              1);
    EXPECT_EQ(request.GetResult(), WebResult::Success) << request.Error();
    EXPECT_EQ(resumedAt, doneAt);
    EXPECT_FALSE(task.Running());
}

TEST_F(WebRequestServer, UnreachableServerIsConnectionErrorWithLibcurlsText) {
    // Kept alive for the whole test, so the port goes on refusing while the request runs.
    RefusingLoopbackPort closed;
    ASSERT_NE(closed.port(), 0);
    WebRequestTransfer request = WebRequestTransfer::Get("http://127.0.0.1:" + std::to_string(closed.port()) + "/");
    ASSERT_GE(Run(request), 1);
    EXPECT_EQ(request.GetResult(), WebResult::ConnectionError);
    // No HTTP reply arrived, so there is no status to report and the code stays 0.
    EXPECT_EQ(request.ResponseCode(), 0);
    // Only one word is matched, because the full wording belongs to libcurl and can differ between
    // its versions.
    EXPECT_NE(request.Error().find("connect"), std::string::npos) << request.Error();
}
