/*
 * Checks when a web request accepts an HTTPS server: by a pinned public key if one is set for the
 * host, otherwise by a valid certificate chain. The simulator reports the key it serves as pin and
 * a different one as altPin, and tests put either into Settings::pinnedKeys. A request is then
 * sent and frames are pumped until it is done. Besides the client's result, the server's request
 * log shows whether a refused connection ever carried a request.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "online/TestCertificate.h"
#include "online/web/WebRequestTransfer.h"
#include "servers/FramePump.h"
#include "servers/OnlineRun.h"
#include "servers/OperatorSimProcess.h"

using namespace ktv;
using namespace ktv::test;
namespace fs = std::filesystem;

namespace {

// Adds 1 for an entry logged on the https port and 0 for others, so requests made over plain HTTP
// don't disturb the count.
size_t HttpsRequestsSeen(const OperatorSimProcess& sim) {
    size_t n = 0;
    for (const auto& r : sim.Requests()) n += r["port"] == "https";
    return n;
}

struct Outcome {
    WebResult result;
    std::string error;
    std::string text;
};

// Builds a fresh OnlineRun for each call, so the given settings apply and nothing carries over
// from an earlier fetch. An empty caFile leaves the default CAs in place.
Outcome Fetch(Settings settings, const std::string& url, const std::string& caFile = {}) {
    OnlineRun run(std::move(settings));
    WebRequestTransfer request = WebRequestTransfer::Get(url);
    if (!caFile.empty()) request.SetCaFile(caFile);
    request.Send();
    EXPECT_GE(PumpUntil(run.s(), [&] { return request.IsDone(); }), 0);
    return {request.GetResult(), request.Error(), request.Text()};
}

}  // namespace

class PinningServer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim.ok) << sim.error; }
    // The order of these members matters: caFile is built from dir, and sim writes its CA
    // certificate to caFile. In reverse, the server stops before the folder is removed.
    TempDir dir;
    std::string caFile = (fs::path(dir.str()) / "sim-ca.pem").string();
    OperatorSimProcess sim{{"--cert-out", caFile}};
};

TEST_F(PinningServer, OnlyThePinnedKeyOrAValidChainIsAccepted) {
    enum PinValue { Right, Wrong };
    struct Row {
        const char* name;
        std::map<std::string, PinValue> pins;  // "HOST" or "HOST:PORT" -> key
        bool withCa;
        const char* mode;
        WebResult result;
    };
    // The rows with a wrong pin and withCa set show that a valid chain can't make up for a wrong
    // key; the first rows show that a right key needs no chain.
    const std::vector<Row> rows = {
        {"pinned host:port, right key, no CA needed", {{"HOST:PORT", Right}}, false, "normal", WebResult::Success},
        {"pinned host, right key", {{"HOST", Right}}, false, "normal", WebResult::Success},
        {"pinned, wrong key", {{"HOST:PORT", Wrong}}, false, "normal", WebResult::ConnectionError},
        {"pinned, wrong key, trusted chain", {{"HOST:PORT", Wrong}}, true, "normal", WebResult::ConnectionError},
        {"pinned, server shows another key", {{"HOST:PORT", Right}}, false, "different-key", WebResult::ConnectionError},
        {"host:port pin wins over host pin", {{"HOST", Wrong}, {"HOST:PORT", Right}}, false, "normal", WebResult::Success},
        {"host:port pin wins, wrong", {{"HOST", Right}, {"HOST:PORT", Wrong}}, true, "normal", WebResult::ConnectionError},
        {"unpinned, local CA", {}, true, "normal", WebResult::Success},
        {"unpinned, system CAs only", {}, false, "normal", WebResult::ConnectionError},
        {"unpinned, local CA, another key", {}, true, "different-key", WebResult::ConnectionError},
        {"pin for another port does not apply", {{"127.0.0.1:1", Right}}, false, "normal", WebResult::ConnectionError},
    };
    const std::string url = sim.Https("/Rondel_App/AdvertiseMessage.txt");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The mode stays set in the server between rows, so each row sets its own, even "normal".
        ASSERT_TRUE(sim.Control(std::string("mode=") + r.mode).is_object());
        Settings settings;
        for (const auto& [where, value] : r.pins) {
            std::string key = where == "HOST" ? "127.0.0.1" : where == "HOST:PORT" ? sim.HttpsHostPort() : where;
            settings.pinnedKeys[key] = value == Right ? sim.pin : sim.altPin;
        }
        // Counted just before the fetch, so the difference afterwards is exactly what this row
        // sent.
        size_t seenBefore = HttpsRequestsSeen(sim);
        Outcome o = Fetch(settings, url, r.withCa ? caFile : "");
        EXPECT_EQ(o.result, r.result) << o.error;
        if (r.result == WebResult::Success) {
            EXPECT_FALSE(o.text.empty());
            EXPECT_EQ(HttpsRequestsSeen(sim), seenBefore + 1);
        } else {
            EXPECT_TRUE(o.text.empty());
            EXPECT_EQ(HttpsRequestsSeen(sim), seenBefore);  // refused before anything was sent
        }
    }
}

TEST_F(PinningServer, EveryRequestShowsItsCertificateToTheCheck) {
    Settings settings;
    settings.pinnedKeys[sim.HttpsHostPort()] = sim.pin;
    // One run serves all the fetches below. With a new run each time, a reused connection could
    // not show up.
    OnlineRun run(settings);
    const std::string url = sim.Https("/Rondel_App/AdvertiseMessage.txt");
    // A null form means GET, otherwise the form is posted, so both kinds of request go through the
    // same pin check.
    auto fetch = [&](const WebRequestTransfer::Form* form) {
        WebRequestTransfer request = form ? WebRequestTransfer::Post(sim.Https("/api/CorvexWebAPI.php"), *form)
                                          : WebRequestTransfer::Get(url);
        request.Send();
        EXPECT_GE(PumpUntil(run.s(), [&] { return request.IsDone(); }), 0);
        EXPECT_TRUE(request.IsPinned());
        return request.GetResult();
    };
    const WebRequestTransfer::Form form = {{"api", "loadAllSongCount"}};
    EXPECT_EQ(fetch(nullptr), WebResult::Success);
    EXPECT_EQ(fetch(&form), WebResult::Success);
    sim.Control("mode=different-key");
    // No connection or TLS session carried over from the accepted requests.
    EXPECT_EQ(fetch(nullptr), WebResult::ConnectionError);
    EXPECT_EQ(fetch(&form), WebResult::ConnectionError);
    sim.Control("mode=normal");
    // A refusal is not remembered: once the server shows the pinned key again, the same run
    // accepts it.
    EXPECT_EQ(fetch(nullptr), WebResult::Success);
}

TEST_F(PinningServer, AnExplicitCheckOverridesTheSettings) {
    Settings settings;
    // This pin alone would refuse the server, so the success below can only come from the
    // certificate check set on the request.
    settings.pinnedKeys[sim.HttpsHostPort()] = sim.altPin;
    OnlineRun run(settings);
    WebRequestTransfer request = WebRequestTransfer::Get(sim.Https("/"));
    // Set before Send, so that the check is in place when the connection is made.
    request.SetCertificate(std::make_shared<WebRequestCertificate>(sim.pin));
    request.Send();
    ASSERT_GE(PumpUntil(run.s(), [&] { return request.IsDone(); }), 0);
    EXPECT_EQ(request.GetResult(), WebResult::Success) << request.Error();
}

TEST(PinningLoadedCertificate, TheKeyOfALoadedCertificateIsTheOneChecked) {
    TempDir dir;
    struct Row {
        const char* name;
        TestCertificate cert;
        bool pinItsKey;
        WebResult result;
    };
    std::vector<Row> rows;
    rows.push_back({"loaded RSA certificate, its key pinned", TestCertificate::Rsa(), true, WebResult::Success});
    // For this row the test pins altPin. Some pin must exist for the host, or the chain check
    // would decide and the pin check would not be tested.
    rows.push_back({"EC certificate: no RSA key to compare", TestCertificate::Ec(), false, WebResult::ConnectionError});
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        fs::path certFile = fs::path(dir.str()) / "cert.pem";
        fs::path keyFile = fs::path(dir.str()) / "key.pem";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the server reads it. Truncating removes the previous row's certificate.
        std::ofstream(certFile, std::ios::trunc) << r.cert.certPem;
        std::ofstream(keyFile, std::ios::trunc) << r.cert.keyPem;
        // The certificate is given on the command line, so each row needs its own server process.
        OperatorSimProcess sim({"--cert", certFile.string(), "--key", keyFile.string()});
        ASSERT_TRUE(sim.ok) << sim.error;
        EXPECT_EQ(sim.pin, r.cert.rsaKeyHex);  // the pin it prints, as the test computes it
        Settings settings;
        settings.pinnedKeys[sim.HttpsHostPort()] = r.pinItsKey ? r.cert.rsaKeyHex : sim.altPin;
        Outcome o = Fetch(settings, sim.Https("/"));
        EXPECT_EQ(o.result, r.result) << o.error;
        if (r.result != WebResult::Success) {
            // A ConnectionError could also come from a failed chain check or an unreachable
            // server; the wording shows that the pin check refused it.
            EXPECT_NE(o.error.find("pinned"), std::string::npos) << o.error;
        }
    }
}
