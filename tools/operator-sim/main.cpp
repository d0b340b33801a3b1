// operator-sim: a local stand-in for the operator's servers and a video front-end instance,
// on 127.0.0.1 only. Prints one JSON line with its ports and pins once it listens, then serves
// until SIGTERM or SIGINT.
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "OperatorSim.h"
#include "SimCertificate.h"

using ktv::sim::OperatorSim;
using ktv::sim::SimCertificate;
using ktv::sim::SimModes;

namespace {

constexpr const char* kHost = "127.0.0.1";

const char* kUsage =
    "usage: operator-sim [options]\n"
    "  --https-port N      HTTPS port (0 = pick a free one; default 0)\n"
    "  --http-port N       plain HTTP port for content (default 0)\n"
    "  --stream-port N     port standing for the video platform's stream hosts (default 0)\n"
    "  --fixtures DIR      fixture folder (default: the source tree's tests/fixtures/operator-sim)\n"
    "  --cert FILE --key FILE   serve this PEM certificate and key instead of a generated one\n"
    "  --cert-out FILE     write the served certificate (PEM) there, for clients' CA file\n"
    "  --mode LIST         failure switches: normal, 500, empty, slow, different-key, stream-403, no-etag\n"
    "  --slow-ms N         delay of the slow mode (default 3000)\n"
    "  --scope PREFIX      path prefix the reply switches apply to (default: every path)\n"
    "  --instance-url URL  instance named by /instance.txt (default {{http}}: this server's HTTP port)\n"
    "  --package-bytes N   size of the update package (default 262144)\n"
    "  --member ACCOUNT:PASSWORD   add a member (repeatable)\n"
    "  --quiet             no request lines on stderr\n";

// Both key pairs and the simulator, packed so that one raw pointer can reach OpenSSL's certificate
// callback. That pointer is kept by the TLS context, so the object must live as long as the HTTPS
// server.
struct Selector {
    SimCertificate primary;
    SimCertificate alternate;
    OperatorSim* sim = nullptr;
};

// OpenSSL calls this during each TLS handshake. The simulator is asked every time, so a change of
// its answer shows on the next connection without a restart. Returning 1 lets the handshake go on;
// 0 ends it with an error.
int ChooseCertificate(SSL* ssl, void* arg) {
    auto* s = static_cast<Selector*>(arg);
    const SimCertificate& c = s->sim->UseAlternateKey() ? s->alternate : s->primary;
    if (SSL_use_certificate(ssl, c.Cert()) != 1 || SSL_use_PrivateKey(ssl, c.Key()) != 1) return 0;
    return 1;
}

// Accepts a decimal number only if strtol consumes the whole text: "80x" stops at the x and is
// refused, and so is "65536". On failure port keeps its old value.
bool ParsePort(const std::string& text, int& port) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // The empty check is needed because strtol leaves end on the terminator for "", which would
    // otherwise pass as port 0.
    if (text.empty() || *end || v < 0 || v > 65535) return false;
    port = static_cast<int>(v);
    return true;
}

// Returns the port really bound, or -1 on failure. With port 0 the system picks one, so callers
// must use the result, not the number they asked for.
int Bind(httplib::Server& server, int port) {
    if (port == 0) return server.bind_to_any_port(kHost);
    return server.bind_to_port(kHost, port) ? port : -1;
}

}  // namespace

int main(int argc, char** argv) {
    int httpsPort = 0, httpPort = 0, streamPort = 0;
    OperatorSim::Config config;
#ifdef KTV_OPERATOR_SIM_FIXTURES
    config.fixtures = KTV_OPERATOR_SIM_FIXTURES;
#endif
    SimModes modes;
    std::string modeList, certPath, keyPath, certOut;
    std::vector<std::string> members;

    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        // This reference stays on the option's name even after value() has moved i on, so later
        // messages and comparisons still see the option.
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "operator-sim: %s needs a value\n%s", a.c_str(), kUsage);
                std::exit(2);
            }
            // Moving i here makes the loop skip the value. Whatever follows is taken as it stands:
            // in "--mode --quiet" the mode list becomes "--quiet".
            out = args[++i];
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--https-port" || a == "--http-port" || a == "--stream-port") {
            value(v);
            int& port = a == "--https-port" ? httpsPort : a == "--http-port" ? httpPort : streamPort;
            if (!ParsePort(v, port)) {
                std::fprintf(stderr, "operator-sim: %s must be a port number 0-65535\n", a.c_str());
                return 2;
            }
        } else if (a == "--fixtures") {
            value(config.fixtures);
        } else if (a == "--cert") {
            value(certPath);
        } else if (a == "--key") {
            value(keyPath);
        } else if (a == "--cert-out") {
            value(certOut);
        } else if (a == "--mode") {
            value(modeList);
        } else if (a == "--slow-ms") {
            value(v);
            // Text that is no number counts as 0, and so does a negative one: "-5" gives no delay.
            modes.slowMs = std::max(0, std::atoi(v.c_str()));
        } else if (a == "--scope") {
            value(modes.scope);
        } else if (a == "--instance-url") {
            value(config.instanceUrl);
        } else if (a == "--package-bytes") {
            value(v);
            config.packageBytes = std::strtoull(v.c_str(), nullptr, 10);
        } else if (a == "--member") {
            value(v);
            // Kept aside because the simulator that takes members is built only after all options
            // are read.
            members.push_back(v);
        } else if (a == "--quiet") {
            config.quiet = true;
        } else {
            std::fprintf(stderr, "operator-sim: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    std::string error;
    // Parsed after the loop, so the last --mode wins, and modes already holds --scope and
    // --slow-ms wherever they stood on the command line.
    if (!modeList.empty() && !SimModes::Parse(modeList, modes, error)) {
        std::fprintf(stderr, "operator-sim: %s\n", error.c_str());
        return 2;
    }
    if (certPath.empty() != keyPath.empty()) {
        std::fprintf(stderr, "operator-sim: --cert and --key go together\n");
        return 2;
    }

    // Key generation is the slow part of the start: both keys at once.
    std::string alternateError;
    // The second thread gets its own error string, since the main thread may write to error at the
    // same moment.
    auto pending = std::async(std::launch::async, [&alternateError] { return SimCertificate::Generate(alternateError); });
    std::optional<SimCertificate> primary =
        certPath.empty() ? SimCertificate::Generate(error) : SimCertificate::Load(certPath, keyPath, error);
    std::optional<SimCertificate> alternate = pending.get();
    if (!primary || !alternate) {
        // If both keys fail, the message of the primary one is shown. Exit code 1 means a failed
        // start, 2 a wrong command line.
        std::fprintf(stderr, "operator-sim: %s\n", (primary ? alternateError : error).c_str());
        return 1;
    }
    // Written before the ready line, so a client that waits for that line finds the file in place.
    // It holds the primary certificate only, not the alternate.
    if (!certOut.empty()) {
        std::ofstream out(certOut, std::ios::binary | std::ios::trunc);
        out << primary->CertificatePem();
        if (!out) {
            std::fprintf(stderr, "operator-sim: cannot write %s\n", certOut.c_str());
            return 1;
        }
    }

    OperatorSim sim(config, modes);
    if (!sim.LoadFixtures(error)) {
        std::fprintf(stderr, "operator-sim: %s\n", error.c_str());
        return 1;
    }
    for (const auto& m : members) {
        // Splits at the first colon: "1001:a:b" is account 1001 with password "a:b". An empty
        // account is refused, an empty password is let through.
        size_t colon = m.find(':');
        if (colon == std::string::npos || colon == 0) {
            std::fprintf(stderr, "operator-sim: --member takes ACCOUNT:PASSWORD\n");
            return 2;
        }
        sim.Members().AddMember(m.substr(0, colon), m.substr(colon + 1));
    }

    // Signals go to the waiting main thread only; the server threads inherit the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    // Must come before the server threads start, and sigwait below needs these signals blocked.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Without this, writing to a connection the client has closed could end the whole process.
    signal(SIGPIPE, SIG_IGN);

    Selector selector{*primary, *alternate, &sim};
    httplib::SSLServer https([&selector](SSL_CTX& ctx) {
        SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
        SSL_CTX_set_cert_cb(&ctx, &ChooseCertificate, &selector);
        return true;
    });
    httplib::Server http;
    httplib::Server stream;
    if (!https.is_valid()) {
        std::fprintf(stderr, "operator-sim: TLS set-up failed\n");
        return 1;
    }
    int boundHttps = Bind(https, httpsPort);
    int boundHttp = Bind(http, httpPort);
    int boundStream = Bind(stream, streamPort);
    if (boundHttps <= 0 || boundHttp <= 0 || boundStream <= 0) {
        std::fprintf(stderr, "operator-sim: cannot listen on %s (ports %d, %d, %d)\n", kHost, httpsPort, httpPort,
                     streamPort);
        return 1;
    }
    // Ports asked for as 0 are known only after binding, and no thread serves requests yet.
    sim.SetPorts(boundHttps, boundHttp, boundStream);
    sim.RegisterContent(https, "https");
    sim.RegisterContent(http, "http");
    sim.RegisterStream(stream);

    std::vector<std::thread> threads;
    // listen_after_bind blocks until stop(), so each server needs its own thread.
    threads.emplace_back([&] { https.listen_after_bind(); });
    threads.emplace_back([&] { http.listen_after_bind(); });
    threads.emplace_back([&] { stream.listen_after_bind(); });

    nlohmann::json ready = {{"https", boundHttps}, {"http", boundHttp},         {"stream", boundStream},
                            {"pin", primary->Pin()}, {"altPin", alternate->Pin()}};
    if (!certOut.empty()) ready["cert"] = certOut;
    // endl flushes; through a pipe the line could otherwise sit in the buffer while the reader
    // waits.
    std::cout << ready.dump() << std::endl;

    int signalNumber = 0;
    // A signal that came after the mask was set is still pending and is picked up here at once.
    sigwait(&stopSignals, &signalNumber);
    https.stop();
    http.stop();
    stream.stop();
    // The threads use the servers, which are locals of main, so they must end before main returns.
    for (auto& t : threads) t.join();
    return 0;
}
