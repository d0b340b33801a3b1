#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/Log.h"
#include "online/ftp/FTPClient.h"
#include "online/web/WebRequestTransfer.h"
#include "servers/FramePump.h"
#include "servers/OnlineRun.h"
#include "servers/VsftpdProcess.h"
#include "support/TestFiles.h"

using namespace ktv;
using namespace ktv::test;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> FilesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

Task DownloadOnPool(std::string url, AccountCredentials account, fs::path local, FTPRetrieveOptions options,
                    FTPResult& out, bool& done) {
    out = co_await FTPClient::RetrieveAsync(std::move(url), std::move(account), std::move(local), std::move(options));
    done = true;
}

class FTPServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string why = VsftpdProcess::Unavailable(); !why.empty()) GTEST_SKIP() << why;
        root = fs::path(dir.str()) / "root";
        song = RandomBytes(50000, 808279);
        WriteFile(root / "video" / "808279.mp4", song);
        WriteFile(root / "video" / "empty.mp4", "");
        WriteFile(root / "video" / "sub" / "dir" / "808280.mp4", RandomBytes(3000, 808280));
        WriteFile(root / "video" / "深夜.mp4", RandomBytes(5000, 1));
        server = std::make_unique<VsftpdProcess>(root, fs::path(dir.str()) / "work");
        ASSERT_TRUE(server->ok) << server->error;
        fs::create_directories(Local());
    }

    fs::path Local() const { return fs::path(dir.str()) / "DownloadSong"; }
    std::string Url(const std::string& path) const { return server->Url("/" + path); }  // "//video/..." from the root

    TempDir dir;
    fs::path root;
    std::string song;
    std::unique_ptr<VsftpdProcess> server;
    OnlineRun run;
    AccountCredentials account{"anonymous", "a1f05c9d2e60"};
};

}  // namespace

TEST_F(FTPServer, RetrieveCopiesTheFileInChunksOfAtMost2048BytesWithProgress) {
    FTPRetrieveOptions options;
    options.progress = std::make_shared<std::atomic<float>>(0.0f);
    std::vector<size_t> chunks;
    std::vector<float> progress;
    options.onChunk = [&](size_t n) {
        chunks.push_back(n);
        progress.push_back(options.progress->load());
    };
    fs::path local = Local() / "808279.mp4";
    FTPResult r = FTPClient::Retrieve(Url("/video/808279.mp4"), account, local, options);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.responseCode, 226);
    EXPECT_EQ(r.bytes, static_cast<int64_t>(song.size()));
    EXPECT_EQ(ReadFile(local), song);
    EXPECT_EQ(FilesIn(Local()), std::vector<std::string>{"808279.mp4"});
    ASSERT_FALSE(chunks.empty());
    EXPECT_LE(*std::max_element(chunks.begin(), chunks.end()), FTPClient::kChunkSize);
    EXPECT_EQ(std::accumulate(chunks.begin(), chunks.end(), size_t{0}), song.size());
    EXPECT_GE(chunks.size(), (song.size() + FTPClient::kChunkSize - 1) / FTPClient::kChunkSize);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GT(progress.front(), 0.0f);
    EXPECT_EQ(progress.back(), 1.0f);
}

TEST_F(FTPServer, RetrievalOutcomes) {
    struct Row {
        const char* name;
        std::string remote;
        std::string local;
        bool ok;
        long code;
        std::string expected;  // content of the local file afterwards; "-" = no file
    };
    WriteFile(Local() / "older.mp4", "earlier download");
    const std::vector<Row> rows = {
        {"empty file", "/video/empty.mp4", "empty.mp4", true, 226, ""},
        {"file in folders", "/video/sub/dir/808280.mp4", "808280.mp4", true, 226, RandomBytes(3000, 808280)},
        {"UTF-8 name, percent-encoded", "/video/%E6%B7%B1%E5%A4%9C.mp4", "deep.mp4", true, 226, RandomBytes(5000, 1)},
        {"missing file", "/video/missing.mp4", "missing.mp4", false, 550, "-"},
        {"failure keeps the file there", "/video/missing.mp4", "older.mp4", false, 550, "earlier download"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        FTPResult result = FTPClient::Retrieve(Url(r.remote), account, Local() / r.local);
        EXPECT_EQ(result.ok, r.ok) << result.error;
        EXPECT_EQ(result.responseCode, r.code);
        EXPECT_EQ(result.error.empty(), r.ok);
        if (r.expected == "-") {
            EXPECT_FALSE(fs::exists(Local() / r.local));
        } else {
            EXPECT_EQ(ReadFile(Local() / r.local), r.expected);
        }
    }
    for (const auto& name : FilesIn(Local())) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

TEST_F(FTPServer, SizeAndProbeReportTheServersReplies) {
    struct Row {
        const char* name;
        bool probe;
        std::string remote;
        bool ok;
        long code;
        int64_t bytes;
    };
    const std::vector<Row> rows = {
        {"size", false, "/video/808279.mp4", true, 213, static_cast<int64_t>(song.size())},
        {"size of an empty file", false, "/video/empty.mp4", true, 213, 0},
        {"size of a missing file", false, "/video/missing.mp4", false, 550, 0},
        {"probe", true, "/video/808279.mp4", true, 150, 0},
        {"probe of a missing file", true, "/video/missing.mp4", false, 550, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        FTPResult result = r.probe ? FTPClient::Probe(Url(r.remote), account) : FTPClient::Size(Url(r.remote), account);
        EXPECT_EQ(result.ok, r.ok) << result.error;
        EXPECT_EQ(result.responseCode, r.code);
        EXPECT_EQ(result.bytes, r.bytes);
    }
}

TEST_F(FTPServer, UnreachableServerFailsEveryOperation) {
    std::string url = "ftp://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "//video/808279.mp4";
    std::vector<FTPResult> results = {FTPClient::Retrieve(url, account, Local() / "808279.mp4"),
                                      FTPClient::Size(url, account), FTPClient::Probe(url, account)};
    for (const auto& r : results) {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.responseCode, 0);
        EXPECT_NE(r.error.find("connect"), std::string::npos) << r.error;
    }
    EXPECT_TRUE(FilesIn(Local()).empty());
}

TEST_F(FTPServer, PoolTransferHandsItsResultToTheMainThread) {
    FTPRetrieveOptions options;
    options.progress = std::make_shared<std::atomic<float>>(0.0f);
    FTPResult result;
    bool done = false;
    fs::path local = Local() / "808279.mp4";
    TaskHandle task = run.s().frame.Start(
        DownloadOnPool(Url("/video/808279.mp4"), account, local, options, result, done), "pool download");
    EXPECT_FALSE(done);  // the transfer is not on this thread
    ASSERT_GE(PumpUntil(run.s(), [&] { return done; }), 1);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(ReadFile(local), song);
    EXPECT_EQ(options.progress->load(), 1.0f);

    server->Stop();
    auto probe = FTPClient::ProbeAsync(Url("/video/808279.mp4"), account);
    ASSERT_GE(PumpUntil(run.s(), [&] { return probe.Ready(); }), 0);
    FTPResult down = *probe.Take();
    EXPECT_FALSE(down.ok);
    EXPECT_FALSE(down.error.empty());
}

TEST_F(FTPServer, WebRequestFetchesFtpAddressesToo) {
    struct Row {
        const char* name;
        std::string url;
        WebResult result;
        long code;
    };
    const std::string base = "ftp://anonymous:a1f05c9d2e60@127.0.0.1:" + std::to_string(server->port) + "//video/";
    const std::vector<Row> rows = {
        {"file", base + "808279.mp4", WebResult::Success, 226},
        {"missing file", base + "missing.mp4", WebResult::ProtocolError, 550},
        {"server down", "ftp://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "//video/808279.mp4",
         WebResult::ConnectionError, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        fs::path local = Local() / "web.mp4";
        WebRequestTransfer request = WebRequestTransfer::Get(r.url);
        request.SetDownloadFile(local);
        request.Send();
        ASSERT_GE(PumpUntil(run.s(), [&] { return request.IsDone(); }), 1);
        EXPECT_EQ(request.GetResult(), r.result) << request.Error();
        EXPECT_EQ(request.ResponseCode(), r.code);
        if (r.result == WebResult::Success) {
            EXPECT_EQ(ReadFile(local), song);
            EXPECT_EQ(request.DownloadProgress(), 1.0f);
            fs::remove(local);
        } else {
            EXPECT_FALSE(fs::exists(local));
        }
        EXPECT_EQ(request.Error().find("a1f05c9d2e60"), std::string::npos);
    }
}

TEST_F(FTPServer, TheAccountNeverAppearsInAnErrorOrALogLine) {
    // The server takes anonymous logins only, so this account is refused at login.
    const AccountCredentials refused{"brellinco", "a1f05c9d2e60"};
    std::vector<std::string> texts;
    FTPResult retrieve = FTPClient::Retrieve(Url("/video/808279.mp4"), refused, Local() / "a.mp4");
    FTPResult size = FTPClient::Size(Url("/video/808279.mp4"), refused);
    FTPResult probe = FTPClient::Probe(Url("/video/808279.mp4"), refused);
    auto pooled = FTPClient::RetrieveAsync(Url("/video/808279.mp4"), refused, Local() / "b.mp4");
    ASSERT_GE(PumpUntil(run.s(), [&] { return pooled.Ready(); }), 0);
    FTPResult pool = *pooled.Take();
    for (const FTPResult* r : {&retrieve, &size, &probe, &pool}) {
        EXPECT_FALSE(r->ok);
        EXPECT_EQ(r->responseCode, 530);
        EXPECT_FALSE(r->error.empty());
        texts.push_back(r->error);
        Debug::LogWarning("因" + r->error + ",无法下载");
    }
    // The account written into an address (as the combined base address writes it).
    WebRequestTransfer request = WebRequestTransfer::Get("ftp://brellinco:a1f05c9d2e60@127.0.0.1:" +
                                                         std::to_string(server->port) + "//video/808279.mp4");
    request.Send();
    ASSERT_GE(PumpUntil(run.s(), [&] { return request.IsDone(); }), 1);
    EXPECT_EQ(request.GetResult(), WebResult::ProtocolError);
    texts.push_back(request.Error());
    Debug::LogWarning("Error while Receiving: " + request.Error());
    for (const auto& rec : CurrentLogger().Records()) texts.push_back(rec.text);

    for (const auto& t : texts) {
        EXPECT_EQ(t.find("brellinco"), std::string::npos) << t;
        EXPECT_EQ(t.find("a1f05c9d2e60"), std::string::npos) << t;
    }
    EXPECT_TRUE(FilesIn(Local()).empty());
}
