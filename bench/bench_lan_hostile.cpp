// The box under a hostile or crowded LAN, a timed run in lan-sim namespaces (root). Host 1 is
// the box (`ktvtool node`), host 2 the attacker (raw sockets of this process, made inside that
// host's namespace), host 3 a phone. Not a Google Benchmark: each figure needs a LAN of processes.
//   bench_lan_hostile [--idle 1100] [--nofile 1024] [--handshaked 1000] [--trickle-seconds 30] [--tool PATH]
//                     [--only idle|handshaked|trickle]
// The attacker is one host (the box holds a device to 8 connections), or hosts 4.. with 8
// connections each (up to 200 hosts: lan-sim's limit).
// Figures:
//   idle      N connections that never say hello, against a box whose descriptor limit is
//             --nofile, with the default cap and with a cap above N: the box's answer to
//             `state` every 100 ms for 10 s (p50/p99/max) and the log lines it wrote meanwhile.
//   handshaked N connections that complete the handshake (cap above N, and the default cap):
//             how long the N joins take, the box's `state` answer, then a phone started on
//             host 3: whether it joins or hosts, and how long until it is connected.
//   trickle   one handshaked connection sending one byte a second: when the box drops it.
//   flood     one handshaked connection sending 1,000 unknown calls: when it is closed and how
//             many log lines the box wrote for them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "remote/net/FrameCodec.h"
#include "remote/net/NetMessage.h"
#include "remote/net/PeerProtocol.h"
#include "LanBench.h"

using namespace ktv;
using namespace ktv::lan;
using namespace ktv::lan::bench;

namespace {

constexpr uint16_t kPort = 7777;

std::string Figures(const std::vector<double>& v) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "p50 %.1f ms  p99 %.1f ms  max %.1f ms (%zu answers)", Percentile(v, 50),
                  Percentile(v, 99), Percentile(v, 100), v.size());
    return buf;
}

// Non-blocking TCP sockets made inside a host's network namespace (on a thread of their own,
// so this process stays where it is).
std::vector<int> SocketsInHost(const std::string& namespacePath, size_t n) {
    std::vector<int> fds;
    std::thread maker([&] {
        int ns = ::open(namespacePath.c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0) return;
        if (::setns(ns, CLONE_NEWNET) == 0)
            for (size_t i = 0; i < n; ++i) {
                int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                if (fd < 0) break;
                fds.push_back(fd);
            }
        ::close(ns);
    });
    maker.join();
    return fds;
}

// Connects every socket to the box; returns how many connected within the timeout.
size_t ConnectAll(const std::vector<int>& fds, const std::string& address, std::chrono::seconds timeout) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    std::vector<pollfd> pending;
    size_t connected = 0;
    for (int fd : fds) {
        int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (rc == 0) ++connected;
        else if (errno == EINPROGRESS) pending.push_back({fd, POLLOUT, 0});
    }
    auto deadline = Clock::now() + timeout;
    while (!pending.empty() && Clock::now() < deadline) {
        if (::poll(pending.data(), pending.size(), 100) <= 0) continue;
        std::vector<pollfd> still;
        for (auto& p : pending) {
            if (!p.revents) {
                still.push_back({p.fd, POLLOUT, 0});
                continue;
            }
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err == 0) ++connected;
        }
        pending.swap(still);
    }
    return connected;
}

void SendAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    for (int tries = 0; done < bytes.size() && tries < 1000; ++tries) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) done += size_t(n);
        else if (errno == EAGAIN) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else return;
    }
}

// What one raw connection has received, decoded as it arrives.
struct Peer {
    int fd;
    FrameCodec codec;
    int32_t welcome = INT32_MIN;  // the connection number the box gave, or a refusal (< 0)
    bool closed = false;
    void Drain() {
        if (closed) return;
        uint8_t buf[65536];
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN)) {
                closed = true;
                return;
            }
            if (n < 0) return;
            for (auto& f : codec.Feed({buf, size_t(n)}).frames)
                if (auto d = NetMessage::Decode(f); d.message && d.message->kind == NetMessageKind::Welcome)
                    welcome = d.message->connectionId;
        }
    }
};

void CloseAll(std::vector<Peer>& peers) {
    for (auto& p : peers) ::close(p.fd);
    peers.clear();
}

size_t BoxLogLines(NodeProcess& box, size_t from, const std::string& part = "") {
    auto events = box.Events();
    size_t n = 0;
    for (size_t i = from; i < events.size(); ++i)
        if (events[i].json.value("event", "") == "log" &&
            (part.empty() || events[i].json.value("text", "").find(part) != std::string::npos))
            ++n;
    return n;
}

// `state` every 100 ms for the given time; each answer's delay in ms (a missing answer
// counts as the 5 s it was waited for).
std::vector<double> StateLatencies(NodeProcess& box, std::chrono::seconds span) {
    std::vector<double> out;
    auto end = Clock::now() + span;
    while (Clock::now() < end) {
        auto t0 = Clock::now();
        auto s = box.State(5s);
        out.push_back(s ? Ms(Clock::now() - t0) : 5000.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return out;
}

struct Run {
    std::string tool;
    test::TempDir dir;
    std::unique_ptr<LanSim> sim;
    LanCatalogue catalogue;
    std::unique_ptr<NodeProcess> box;
    std::unique_ptr<NodeProcess> phone;

    size_t perHost = 0;  // attacker connections per host, from host 4 on; 0: all from host 2

    // The box on host 1 with a cap (0: the default) and a descriptor limit (0: inherited);
    // attackers for n connections.
    bool Start(uint32_t maxConnections, int nofile, size_t n = 0) {
        size_t attackers = perHost ? (n + perHost - 1) / perHost : 0;
        sim = std::make_unique<LanSim>(int(3 + attackers));
        if (!sim->Up()) {
            std::fprintf(stderr, "lan-sim: %s\n", sim->Error().c_str());
            return false;
        }
        catalogue = MakeLanCatalogue(dir.str(), 200, 5);
        NodeSetup setup = PrepareNode(dir.str(), "box", "");
        if (maxConnections) std::ofstream(setup.configPath, std::ios::app) << "[lan]\nmax_connections = " << maxConnections << "\n";
        std::vector<std::string> argv{tool, "node", "--role", "box", "--catalogue", catalogue.assetPath, "--config",
                                      setup.configPath};
        if (nofile) argv.insert(argv.begin(), {"prlimit", "--nofile=" + std::to_string(nofile) + ":" + std::to_string(nofile), "--"});
        box = std::make_unique<NodeProcess>("box", sim->InHost(1, argv), setup.stderrPath, setup.env);
        if (!box->WaitState([](const Json& s) { return s.value("role", "") == "host"; }, 30s)) {
            std::fprintf(stderr, "%s", box->Describe().c_str());
            return false;
        }
        return true;
    }

    std::vector<Peer> Attack(size_t n) {
        std::vector<Peer> peers;
        for (size_t done = 0, host = 0; done < n; ++host) {
            size_t take = perHost ? std::min(perHost, n - done) : n;
            int index = perHost ? int(4 + host) : 2;
            for (int fd : SocketsInHost(sim->NamespacePath(index), take)) peers.push_back(Peer{fd, FrameCodec()});
            done += take;
        }
        return peers;
    }

    // A phone started on host 3: its role once settled and the time until it was connected.
    std::pair<std::string, double> PhoneJoins() {
        auto t0 = Clock::now();
        phone = StartNode(*sim, 3, "phone", "phone", tool, catalogue, dir.str());
        auto connected = phone->WaitFor(
            [](const Json& j) {
                std::string e = j.value("event", "");
                return e == "connected" ||
                       (e == "toast" && j.value("text", "") == "未發現其他主機端，已啟動本地伺服器");
            },
            20s);
        double ms = connected ? Ms(connected->at - t0) : -1;
        auto state = phone->State();
        return {state ? state->value("role", "?") : "no answer", ms};
    }

    ~Run() {
        if (phone) phone->Quit();
        if (box) box->Quit();
    }
};

void Idle(const std::string& tool, size_t n, int nofile, uint32_t cap, size_t perHost) {
    Run run{tool};
    run.perHost = perHost;
    if (!run.Start(cap, nofile, n)) return;
    auto peers = run.Attack(n);
    size_t mark = run.box->Events().size();
    size_t connected = ConnectAll([&] {
        std::vector<int> fds;
        for (auto& p : peers) fds.push_back(p.fd);
        return fds;
    }(), LanSim::Address(1), 10s);
    auto latencies = StateLatencies(*run.box, 10s);
    for (auto& p : peers) p.Drain();
    size_t closedByBox = size_t(std::count_if(peers.begin(), peers.end(), [](const Peer& p) { return p.closed; }));
    std::printf("idle: %zu connections from %s (%zu connected, %zu closed by the box), box nofile %d, cap %s: state %s; "
                "box log lines meanwhile %zu (accept pauses %zu)\n",
                peers.size(), perHost ? (std::to_string(perHost) + " per host").c_str() : "one host", connected,
                closedByBox, nofile, cap ? std::to_string(cap).c_str() : "64 (default)",
                Figures(latencies).c_str(), BoxLogLines(*run.box, mark), BoxLogLines(*run.box, mark, "accepting paused"));
    CloseAll(peers);
    auto after = StateLatencies(*run.box, 2s);
    std::printf("idle: after the crowd left: state %s\n", Figures(after).c_str());
    std::fflush(stdout);
}

void Handshaked(const std::string& tool, size_t n, uint32_t cap, size_t perHost) {
    Run run{tool};
    run.perHost = perHost;
    if (!run.Start(cap, 0, n)) return;
    auto peers = run.Attack(n);
    std::vector<int> fds;
    for (auto& p : peers) fds.push_back(p.fd);
    size_t mark = run.box->Events().size();
    auto t0 = Clock::now();
    size_t connected = ConnectAll(fds, LanSim::Address(1), 10s);
    auto hello = PeerProtocol::Frame(NetMessage::Hello(PeerProtocol::kMagic, PeerProtocol::kVersion));
    for (auto& p : peers) SendAll(p.fd, hello);
    // While the box takes the joins: its answers to `state`, and a phone that starts now.
    std::vector<double> during;
    std::atomic<bool> joinsDone{false};
    std::thread poller([&] {
        while (!joinsDone) {
            auto s0 = Clock::now();
            auto s = run.box->State(10s);
            during.push_back(s ? Ms(Clock::now() - s0) : 10000.0);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::pair<std::string, double> phone;
    std::thread phoneThread([&] { phone = run.PhoneJoins(); });
    size_t answered = 0;
    for (auto deadline = Clock::now() + 60s; answered < peers.size() && Clock::now() < deadline;) {
        answered = 0;
        for (auto& p : peers) {
            p.Drain();
            answered += p.welcome != INT32_MIN || p.closed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    double allAnswered = Ms(Clock::now() - t0);
    phoneThread.join();
    joinsDone = true;
    poller.join();
    size_t joined = size_t(std::count_if(peers.begin(), peers.end(), [](const Peer& p) { return p.welcome > 0; }));
    size_t full = size_t(std::count_if(peers.begin(), peers.end(),
                                       [](const Peer& p) { return p.welcome == PeerProtocol::kRefusedFull; }));
    auto latencies = StateLatencies(*run.box, 3s);
    for (auto& p : peers) p.Drain();
    // When the box logged each join and each accept, from the first hello sent.
    std::vector<double> joinedAt, acceptedAt;
    for (auto& e : run.box->Events()) {
        std::string text = e.json.value("text", "");
        if (text.find(" joined") != std::string::npos && text.rfind("connection ", 0) == 0) joinedAt.push_back(Ms(e.at - t0));
        if (text.rfind("Connection ", 0) == 0 && text.find(" from ") != std::string::npos) acceptedAt.push_back(Ms(e.at - t0));
    }
    if (!joinedAt.empty() && !acceptedAt.empty())
        std::printf("handshaked: accepted by %.0f / %.0f / %.0f ms, joined by %.0f / %.0f / %.0f ms (10 %% / 50 %% / all)\n",
                    Percentile(acceptedAt, 10), Percentile(acceptedAt, 50), Percentile(acceptedAt, 100),
                    Percentile(joinedAt, 10), Percentile(joinedAt, 50), Percentile(joinedAt, 100));
    std::printf("handshaked: %zu connections from %s (%zu connected), cap %s: %zu joined, %zu told the box is full, all "
                "answered in %.0f ms; box state while joining %s, after %s; a phone started with them: %s after %.0f ms; "
                "box log lines %zu\n",
                peers.size(), perHost ? (std::to_string(perHost) + " per host").c_str() : "one host", connected,
                cap ? std::to_string(cap).c_str() : "64 (default)", joined, full, allAnswered,
                Figures(during).c_str(), Figures(latencies).c_str(), phone.first.c_str(), phone.second,
                BoxLogLines(*run.box, mark));
    std::fflush(stdout);
    CloseAll(peers);
}

void Trickle(const std::string& tool, int seconds) {
    Run run{tool};
    if (!run.Start(0, 0)) return;
    auto peers = run.Attack(2);
    std::vector<int> fds{peers[0].fd, peers[1].fd};
    ConnectAll(fds, LanSim::Address(1), 5s);
    auto hello = PeerProtocol::Frame(NetMessage::Hello(PeerProtocol::kMagic, PeerProtocol::kVersion));
    for (auto& p : peers) SendAll(p.fd, hello);
    for (auto deadline = Clock::now() + 5s; Clock::now() < deadline && (peers[0].welcome <= 0 || peers[1].welcome <= 0);) {
        for (auto& p : peers) p.Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    size_t mark = run.box->Events().size();
    // Flood: 1,000 unknown calls at once on the second connection.
    std::vector<uint8_t> flood;
    for (uint32_t i = 0; i < 1000; ++i) {
        auto f = PeerProtocol::Frame(NetMessage::Call(0x10000, 0xdead0000u + i, {}));
        flood.insert(flood.end(), f.begin(), f.end());
    }
    auto f0 = Clock::now();
    SendAll(peers[1].fd, flood);
    for (auto deadline = Clock::now() + 10s; !peers[1].closed && Clock::now() < deadline;) {
        peers[1].Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("flood: 1,000 unknown calls: %s after %.0f ms; box lines naming them %zu, all box log lines %zu\n",
                peers[1].closed ? "closed" : "NOT closed", Ms(Clock::now() - f0),
                BoxLogLines(*run.box, mark, "Unknown call id"), BoxLogLines(*run.box, mark));
    // Trickle: one byte of a 200-byte frame each second.
    std::vector<uint8_t> frame = PeerProtocol::Frame(NetMessage::Call(0x10000, 0x1234, std::vector<uint8_t>(200, 7)));
    auto t0 = Clock::now();
    for (int s = 0; s < seconds && !peers[0].closed; ++s) {
        SendAll(peers[0].fd, {frame[size_t(s)]});
        for (int k = 0; k < 10 && !peers[0].closed; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            peers[0].Drain();
        }
    }
    std::printf("trickle: one byte a second: %s after %.1f s%s\n", peers[0].closed ? "dropped" : "still open",
                Ms(Clock::now() - t0) / 1000,
                BoxLogLines(*run.box, mark, "closed: a frame was not complete within 15 s")
                    ? " (box: \"closed: a frame was not complete within 15 s\")"
                    : "");
    std::fflush(stdout);
    CloseAll(peers);
}

}  // namespace

int main(int argc, char** argv) {
    size_t idle = 1100, handshaked = 1000;
    int nofile = 1024, trickleSeconds = 30;
    std::string tool = KTV_TOOL_PATH;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--idle")) idle = size_t(std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--nofile")) nofile = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--handshaked")) handshaked = size_t(std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--trickle-seconds")) trickleSeconds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--tool")) tool = argv[i + 1];
        else if (!std::strcmp(argv[i], "--only")) only = argv[i + 1];
    }
    if (std::string why = LanUnavailableReason(); !why.empty()) {
        std::fprintf(stderr, "bench_lan_hostile: %s\n", why.c_str());
        return 2;
    }
    // This process holds the attacker's sockets.
    rlimit r{};
    ::getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
    // From one host (a device is held to 8 connections), then spread 8 per host so the box
    // takes them all: the descriptor limit and the cost of a thousand joins.
    if (only.empty() || only == "idle") {
        Idle(tool, idle, nofile, 0, 0);
        Idle(tool, idle, nofile, uint32_t(idle + 100), 8);
    }
    if (only.empty() || only == "handshaked") {
        Handshaked(tool, handshaked, 0, 0);
        Handshaked(tool, handshaked, 0, 8);
        Handshaked(tool, handshaked, uint32_t(handshaked + 100), 8);
    }
    if (only.empty() || only == "trickle") Trickle(tool, trickleSeconds);
    return 0;
}
