// The web remote's page serving, token and start-up, in process on loopback (the protocol with real browsers
// and phones is in the lan tests).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "services/Services.h"
#include "platform/FileKeyStore.h"
#include "platform/PlatformHost.h"
#include "platform/UiModeService.h"
#include "remote/BasicNetworkManager.h"
#include "remote/net/NetIo.h"
#include "support/TestFiles.h"
#include "support/TestServices.h"
#include "webremote/WebRemoteServer.h"

namespace ktv {
namespace {

namespace fs = std::filesystem;

// Reads the bytes unchanged, line ends included. A file that cannot be opened gives an empty
// string, so the callers' comparisons fail instead of throwing.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(WebRemoteToken, IsMadeOnceKeptPrivateAndReadBack) {
    test::TempDir dir;
    // This folder does not exist yet, so making the token must also make the folder.
    std::string data = (dir.path() / "data").string();
    std::string error;
    std::string token = WebRemoteServer::LoadOrCreateToken(data, &error);
    // 32 hexadecimal digits stand for 128 bits. This is an ASSERT because nothing after it has
    // meaning without a token; the next check allows lower-case digits only.
    ASSERT_EQ(token.size(), 32u) << error;
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((data + "/WebRemote.token").c_str(), &st), 0);
    // The mask drops the file-type bits and keeps the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(WebRemoteServer::LoadOrCreateToken(data, &error), token) << "a second start keeps the paired phones";

    test::TempDir other;
    EXPECT_NE(WebRemoteServer::LoadOrCreateToken(other.str(), &error), token) << "each box has its own";
}

TEST(WebRemoteToken, ADamagedFileIsReplacedAndAnUnwritableFolderGivesNone) {
    test::TempDir dir;
    // Four digits where 32 are expected. The temporary stream closes at the end of the statement,
    // so the text is on disk before the token is loaded.
    std::ofstream(dir.path() / "WebRemote.token") << "0123\n";
    std::string error;
    std::string token = WebRemoteServer::LoadOrCreateToken(dir.str(), &error);
    EXPECT_EQ(token.size(), 32u);
    // The new token must have replaced the old text completely: 32 digits and a newline, 33 bytes.
    EXPECT_EQ(ReadAll(dir.path() / "WebRemote.token"), token + "\n");

    // A plain file stands where a parent folder is needed, so creating anything below it fails
    // even for root, which permission bits alone would not ensure.
    std::ofstream(dir.path() / "file") << "x";
    // Emptied so that the message searched for below can only come from the next call.
    error.clear();
    EXPECT_EQ(WebRemoteServer::LoadOrCreateToken((dir.path() / "file" / "data").string(), &error), "");
    EXPECT_NE(error.find("cannot keep the pairing token"), std::string::npos) << error;
}

// What Request could read. A status of 0 means that no complete answer came: the connection
// failed, or the blank line after the headers never arrived.
struct HttpAnswer {
    int status = 0;
    std::string head, body;
};

// One request on a fresh connection, read to its end (the server closes after answering).
HttpAnswer Request(uint16_t port, const std::string& request) {
    HttpAnswer a;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Five seconds without data make read() fail, so a server that keeps the connection open
    // cannot hang the test.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return a;
    }
    (void)!::write(fd, request.data(), request.size());
    std::string all;
    char buf[4096];
    // Ends on 0, when the server has closed, and on -1, after the timeout or an error; what came
    // before is kept in either case.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) all.append(buf, size_t(n));
    ::close(fd);
    size_t end = all.find("\r\n\r\n");
    // Twelve characters are the least that hold a status, as in "HTTP/1.1 200": nine up to the
    // space, then three digits. That is why atoi starts at offset 9 below.
    if (end == std::string::npos || all.size() < 12) return a;
    a.head = all.substr(0, end);
    a.body = all.substr(end + 4);
    a.status = std::atoi(all.c_str() + 9);
    return a;
}

// Finds a header by its exact spelling, letter case included. The leading line break ties the
// match to the start of a line, so "Type" does not find "Content-Type". An absent header gives an
// empty string.
std::string Header(const HttpAnswer& a, const std::string& name) {
    size_t at = a.head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    // Steps over the line break, the name, the colon and the space: 8 characters for "ETag".
    at += name.size() + 4;
    // The last header has no line break after it, since head was cut there. find then gives npos,
    // and the length is still large enough for substr to take the rest.
    return a.head.substr(at, a.head.find("\r\n", at) - at);
}

// Gives each test its own folder with a small page in it. No services run until the test calls
// Make, so a test can change the environment or settings first; Host then starts hosting, and Ask
// needs a server that is already serving.
class WebRemoteServing : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir.path() / "web");
        std::ofstream(dir.path() / "web" / "index.html") << "<!doctype html><title>點歌</title>";
        std::ofstream(dir.path() / "web" / "app.js") << "'use strict';";
        // This file and the next hold words found in no other fixture file, so a leak shows in the
        // body whatever the status says.
        std::ofstream(dir.path() / "web" / ".secret") << "hidden";
        std::ofstream(dir.path() / "outside.txt") << "outside";
        ::setenv("KTV_WEB_DIR", (dir.path() / "web").c_str(), 1);
    }
    void TearDown() override {
        // The services go while their folder and environment variable are still there.
        s.reset();
        ::unsetenv("KTV_WEB_DIR");
    }

    void Make(const std::function<void(Settings&)>& adjust = {}) {
        Services::Options o;
        o.settings.role = "tv";
        o.settings.webRemotePort = 0;  // any free port
        o.settings.listenAddress = "127.0.0.1";
        // Runs after the defaults, so a test can override them, and before the role is passed to
        // the UI mode service below.
        if (adjust) adjust(o.settings);
        o.paths = Paths::UnderRoot(dir.str());
        o.keyStore = std::make_shared<FileKeyStore>(o.paths.keyStorePath);
        o.platformHost = std::make_shared<RecordingPlatformHost>();
        o.uiMode = std::make_shared<DesktopUiModeService>(o.settings.role);
        s = std::make_unique<Services>(std::move(o));
        s->Start();
    }
    // Starts hosting on loopback at a free port. The web remote begins to serve from within a
    // frame, not inside StartHost, so up to ten frames are run before giving up.
    bool Host() {
        s->networkManager->port = 0;
        s->networkManager->listenAddress = "127.0.0.1";
        if (!s->networkManager->StartHost()) return false;
        for (int i = 0; i < 10 && !s->webRemote->Serving(); ++i) s->frame.Update(0.016);
        return s->webRemote->Serving();
    }
    // The request answered while the main thread runs its frames, as the box does.
    HttpAnswer Ask(const std::string& request) {
        HttpAnswer a;
        std::atomic<bool> done{false};
        // The client blocks on its socket, so it needs a thread of its own: the server makes
        // progress only while this thread runs the loop below.
        std::thread t([&] {
            a = Request(s->webRemote->Port(), request);
            done = true;
        });
        // When idle, 5000 rounds of up to 1 ms come to about five seconds, close to the client's
        // own read timeout.
        for (int i = 0; i < 5000 && !done; ++i) {
            s->netIo->RunOneFor(std::chrono::milliseconds(1));
            s->frame.Update(0.001);
        }
        // The thread writes to locals of this function, so it must have ended before the answer is
        // returned.
        t.join();
        return a;
    }

    test::TempDir dir;
    std::unique_ptr<Services> s;
};

TEST_F(WebRemoteServing, ServesThePageOnlyWhileHostingAndGivesItsPairingAddress) {
    Make();
    ASSERT_NE(s->webRemote, nullptr);
    s->frame.Update(0.016);
    EXPECT_FALSE(s->webRemote->Serving()) << "not hosting yet";
    EXPECT_EQ(s->webRemote->PairingUrl(), "");
    ASSERT_TRUE(Host());
    std::string token = ReadAll(dir.path() / "data" / "WebRemote.token");
    // The file ends in a newline that must not reach the address, hence the first 32 characters
    // below. The token follows the '#', a part that browsers do not send in the request.
    ASSERT_EQ(token.size(), 33u);
    EXPECT_EQ(s->webRemote->PairingUrl(),
              "http://127.0.0.1:" + std::to_string(s->webRemote->Port()) + "/#" + token.substr(0, 32));

    HttpAnswer page = Ask("GET / HTTP/1.1\r\nHost: box\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(page.status, 200) << page.head;
    EXPECT_EQ(page.body, "<!doctype html><title>點歌</title>");
    EXPECT_EQ(Header(page, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(Header(page, "Content-Security-Policy"), "");
    std::string etag = Header(page, "ETag");
    ASSERT_FALSE(etag.empty());

    s->networkManager->StopHost();
    // Stopping is noticed in a frame, as starting is.
    s->frame.Update(0.016);
    EXPECT_FALSE(s->webRemote->Serving()) << "a run that stops hosting stops serving";
    EXPECT_EQ(s->webRemote->PairingUrl(), "");
}

TEST_F(WebRemoteServing, AnswersEachRequestAsItShould) {
    Make();
    ASSERT_TRUE(Host());
    // Taken from /index.html but sent back for / in the table, so the 304 row also shows that both
    // names give the same tag.
    std::string etag = Header(Ask("GET /index.html HTTP/1.1\r\nHost: box\r\n\r\n"), "ETag");
    ASSERT_FALSE(etag.empty());
    struct Case {
        const char* what;
        std::string request;
        int status;
        const char* type;  // expected Content-Type, or null
    };
    // Hidden files and climbs out of the folder get the same 404 as a name that does not exist, so
    // the answer does not tell them apart.
    const Case cases[] = {
        {"the script", "GET /app.js HTTP/1.1\r\nHost: box\r\n\r\n", 200, "text/javascript; charset=utf-8"},
        {"a query string is not part of the name", "GET /app.js?v=2 HTTP/1.1\r\nHost: box\r\n\r\n", 200, nullptr},
        {"the page again, unchanged", "GET / HTTP/1.1\r\nHost: box\r\nIf-None-Match: " + etag + "\r\n\r\n", 304, nullptr},
        {"a stale tag gets the page", "GET / HTTP/1.1\r\nHost: box\r\nIf-None-Match: \"0\"\r\n\r\n", 200, nullptr},
        {"a hidden file", "GET /.secret HTTP/1.1\r\nHost: box\r\n\r\n", 404, nullptr},
        {"a climb out of the folder", "GET /../outside.txt HTTP/1.1\r\nHost: box\r\n\r\n", 404, nullptr},
        {"an encoded climb", "GET /%2e%2e/outside.txt HTTP/1.1\r\nHost: box\r\n\r\n", 404, nullptr},
        {"a name that is not there", "GET /nothing.css HTTP/1.1\r\nHost: box\r\n\r\n", 404, nullptr},
        {"a form sent to the box", "POST / HTTP/1.1\r\nHost: box\r\nContent-Length: 3\r\n\r\na=b", 405, nullptr},
        {"a WebSocket at another path", "GET /other HTTP/1.1\r\nHost: box\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
         404, nullptr},
    };
    for (const Case& c : cases) {
        HttpAnswer a = Ask(c.request);
        EXPECT_EQ(a.status, c.status) << c.what << "\n" << a.head;
        if (c.type) {
            EXPECT_EQ(Header(a, "Content-Type"), c.type) << c.what;
        }
        // Checked for each row, so a wrong answer that also carries the fixture's private text is
        // reported as such.
        EXPECT_EQ(a.body.find("outside"), std::string::npos) << c.what;
        EXPECT_EQ(a.body.find("hidden"), std::string::npos) << c.what;
    }
}

TEST_F(WebRemoteServing, IsNotMadeWhereItMustNotServe) {
    struct Case {
        const char* what;
        std::function<void(Settings&)> adjust;
    };
    const Case cases[] = {
        {"web remote off", [](Settings& st) { st.webRemoteEnabled = false; }},
        {"LAN off", [](Settings& st) { st.lanEnabled = false; }},
        {"a phone", [](Settings& st) { st.role = "phone"; }},
    };
    for (const Case& c : cases) {
        Make(c.adjust);
        EXPECT_EQ(s->webRemote, nullptr) << c.what;
        // Without this, the next Make would build its services while the old ones were still
        // alive, as the assignment frees the old object last.
        s.reset();
    }
}

TEST_F(WebRemoteServing, WithoutThePageItLogsWhyAndServesNothing) {
    ::setenv("KTV_WEB_DIR", (dir.path() / "nowhere").c_str(), 1);
    Make();
    std::vector<std::string> errors;
    // The run's catalogue load (no asset here) may report its own error in any of these frames.
    s->log.SetSink([&](const LogRecord& r) {
        // Only errors that do not mention the asset are counted, which keeps the catalogue's own
        // complaint out of the total below.
        if (r.level == LogLevel::Error && r.text.find("asset") == std::string::npos) errors.push_back(r.text);
    });
    // Host() is not used here: it returns false when nothing is served, which would hide whether
    // hosting itself had started.
    s->networkManager->port = 0;
    s->networkManager->listenAddress = "127.0.0.1";
    ASSERT_TRUE(s->networkManager->StartHost());
    // Several frames, so that a message repeated in each one would make the count exceed one.
    for (int i = 0; i < 5; ++i) s->frame.Update(0.016);
    EXPECT_FALSE(s->webRemote->Serving());
    ASSERT_EQ(errors.size(), 1u) << "said once, not every frame";
    EXPECT_NE(errors[0].find("no page to serve"), std::string::npos) << errors[0];
}

}  // namespace
}  // namespace ktv
