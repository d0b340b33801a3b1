// The web remote's figures, a timed run of headless instances, WebSocket clients and Chromium in lan-sim
// namespaces (root). Not a Google Benchmark: each figure needs a whole LAN of processes.
//   bench_webremote [--paint 10] [--orders 300] [--idle 10]
// Paint: Chromium in host 3 opens the pairing address with a cold cache, as a fresh browser (empty profile:
// its process start-up and font loading count too) and as one browser whose cache is emptied each time;
// first contentful paint from the navigation's start, and the bytes of every HTTP response of the load.
// Orders: 20 WebSocket clients (host 7) and 5 native phones (hosts 2-6) on the box (host 1); from writing a
// client's order to the moment the box, every phone and every client has reported the list change.
// Idle: the box's CPU time with 20 connected clients that send nothing, against the same box with none.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "LanBench.h"

using namespace ktv::lan;
using namespace ktv::lan::bench;
namespace fs = std::filesystem;

namespace {

const std::string kWsClient = std::string(KTV_SOURCE_DIR) + "/tests/lan/ws_client.py";
const std::string kBrowser = std::string(KTV_SOURCE_DIR) + "/tests/lan/web_browser.py";

// The box and phones, the box's pairing address, and the browsers' clients.
struct Lan : BoxAndPhones {
    std::vector<std::unique_ptr<NodeProcess>> web;
    std::string pairing, wsUrl, token;

    bool Start(int hosts, int phones) {
        if (!BoxAndPhones::Start(hosts, phones)) return false;
        Json s;
        if (!nodes[0]->WaitState([](const Json& st) { return st.contains("web"); }, 10s, &s)) return Fail(*nodes[0]);
        pairing = s["web"];
        std::smatch m;
        if (!std::regex_match(pairing, m, std::regex(R"(http://([0-9.]+):([0-9]+)/#([0-9a-f]+))"))) return Fail(*nodes[0]);
        wsUrl = "ws://" + m[1].str() + ":" + m[2].str() + "/ws";
        token = m[3];
        return true;
    }
    // n clients in host, each past the token.
    NodeProcess* Clients(int host, int n) {
        web.push_back(std::make_unique<NodeProcess>(
            "web", sim->InHost(host, {"/usr/bin/python3", kWsClient, wsUrl, "--clients", std::to_string(n)}),
            (dir.path() / "web-stderr.txt").string()));
        NodeProcess& w = *web.back();
        auto ready = w.WaitEvent("ready", 20s);
        if (!ready || ready->json.value("open", 0) != n) return Fail(w), nullptr;
        size_t mark = w.Mark();
        w.Send({{"c", "all"}, {"send", {{"op", "hello"}, {"token", token}}}});
        for (int c = 0; c < n; ++c)
            if (!w.WaitFor([&](const Json& j) { return j.value("c", -1) == c && j.value("event", "") == "msg" &&
                                                       j["data"].value("event", "") == "ui"; }, 10s, mark))
                return Fail(w), nullptr;
        return &w;
    }
    ~Lan() {
        for (auto& w : web) w->Quit();  // the browsers before the box they talk to
    }
};

// The process whose command line names this file (the box's settings are its own).
pid_t FindProcess(const std::string& needle) {
    for (auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (cmd.rfind(KTV_TOOL_PATH, 0) == 0 && cmd.find(needle) != std::string::npos) return std::stoi(name);
    }
    return -1;
}

double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; fields >> f; ++i) {
        if (i == 14) utime = std::stoull(f);
        if (i == 15) {
            stime = std::stoull(f);
            break;
        }
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

double CpuShare(pid_t pid, int seconds) {
    double c0 = CpuSeconds(pid);
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double c1 = CpuSeconds(pid);
    return (c1 - c0) / std::chrono::duration<double>(Clock::now() - t0).count();
}

// Each run of `mode` (web_browser.py: "paint" starts a fresh browser each time, "paint-warm" empties
// one browser's cache each time), summed up in one line.
bool PaintRuns(Lan& lan, const char* mode, int runs, const char* what) {
    auto browser = std::make_unique<NodeProcess>(
        "chromium", lan.sim->InHost(3, {"/usr/bin/python3", kBrowser, mode, lan.pairing, "--runs", std::to_string(runs)}),
        (lan.dir.path() / "chromium-stderr.txt").string());
    auto end = browser->WaitFor([](const Json& j) { return j.value("event", "") == "done" || j.value("event", "") == "fail"; },
                                std::chrono::seconds(30 + 10 * runs));
    if (!end || end->json["event"] != "done") {
        std::fprintf(stderr, "%s", browser->Describe().c_str());
        return false;
    }
    std::vector<double> fcp, bytes;
    for (auto& r : end->json["runs"]) {
        fcp.push_back(r["fcp_ms"].get<double>());
        bytes.push_back(r["bytes"].get<double>());
    }
    std::printf("first contentful paint, cold cache, %s (%zu runs): p50 %.1f ms  p99 %.1f ms  max %.1f ms;"
                " transferred %.0f bytes (max %.0f)\n",
                what, fcp.size(), Percentile(fcp, 50), Percentile(fcp, 99), Percentile(fcp, 100), Percentile(bytes, 50),
                Percentile(bytes, 100));
    std::fflush(stdout);
    browser->Quit();
    return true;
}

int Paint(int runs) {
    Lan lan;
    if (!lan.Start(3, 0)) return 1;
    bool ok = PaintRuns(lan, "paint", runs, "a fresh browser each time");
    ok = PaintRuns(lan, "paint-warm", runs, "one browser, its cache emptied each time") && ok;
    return ok ? 0 : 1;
}

int Orders(int orders) {
    constexpr int kClients = 20, kPhones = 5;
    Lan lan;
    if (!lan.Start(kPhones + 2, kPhones)) return 1;
    NodeProcess* w = lan.Clients(kPhones + 2, kClients);
    if (!w) return 1;
    std::vector<double> latencies, native, browsers;
    for (int k = 0; k < orders; ++k) {
        int sender = k % kClients;
        std::vector<size_t> marks;
        for (auto& n : lan.nodes) marks.push_back(n->Mark());
        size_t webMark = w->Mark();
        const std::string& id = lan.catalogue.ids[size_t(k / 2) % lan.catalogue.ids.size()];
        // Alternate ordering and deleting, so the lists stay short.
        Json op = k % 2 == 0 ? Json{{"op", "add"}, {"id", id}} : Json{{"op", "remove"}, {"list", 0}, {"index", 0}, {"id", id}};
        auto t0 = Clock::now();
        w->Send({{"c", sender}, {"send", op}});
        Clock::time_point last = t0;
        for (size_t i = 0; i < lan.nodes.size(); ++i) {
            auto e = lan.nodes[i]->WaitEvent("listAdjust", 10s, marks[i]);
            if (!e) return lan.Fail(*lan.nodes[i]), 1;
            last = std::max(last, e->at);
        }
        native.push_back(Ms(last - t0));
        Clock::time_point lastWeb = t0;
        for (int c = 0; c < kClients; ++c) {
            auto e = w->WaitFor([&](const Json& j) { return j.value("c", -1) == c && j.value("event", "") == "msg" &&
                                                          j["data"].value("event", "") == "lists"; }, 10s, webMark);
            if (!e) return lan.Fail(*w), 1;
            lastWeb = std::max(lastWeb, e->at);
        }
        browsers.push_back(Ms(lastWeb - t0));
        latencies.push_back(Ms(std::max(last, lastWeb) - t0));
    }
    std::printf("browser order until shown by the box, %d phones and %d browsers (%zu orders): p50 %.2f ms  p99 %.2f ms"
                "  max %.2f ms\n",
                kPhones, kClients, latencies.size(), Percentile(latencies, 50), Percentile(latencies, 99),
                Percentile(latencies, 100));
    std::printf("  of which the box and phones: p50 %.2f ms  p99 %.2f ms; the browsers: p50 %.2f ms  p99 %.2f ms\n",
                Percentile(native, 50), Percentile(native, 99), Percentile(browsers, 50), Percentile(browsers, 99));
    return 0;
}

int Idle(int seconds) {
    Lan lan;
    if (!lan.Start(3, 0)) return 1;
    pid_t box = FindProcess((lan.dir.path() / "box" / "ktv.toml").string());
    if (box < 0) {
        std::fprintf(stderr, "bench_webremote: the box's process is not found\n");
        return 1;
    }
    std::this_thread::sleep_for(2s);  // past the start-up
    double none = CpuShare(box, seconds);
    if (!lan.Clients(3, 20)) return 1;
    std::this_thread::sleep_for(1s);
    double twenty = CpuShare(box, seconds);
    std::printf("box CPU over %d s (ktvtool node, a frame every 5 ms): no browser %.3f %% of a core; 20 idle browsers"
                " %.3f %%; added by the browsers %.3f %%\n",
                seconds, 100 * none, 100 * twenty, 100 * (twenty - none));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int paint = 10, orders = 300, idle = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--paint")) paint = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--orders")) orders = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--idle")) idle = std::atoi(argv[i + 1]);
    }
    if (std::string why = LanUnavailableReason(); !why.empty()) {
        std::fprintf(stderr, "bench_webremote: %s\n", why.c_str());
        return 2;
    }
    int status = 0;
    if (paint > 0) status |= Paint(paint);
    if (orders > 0) status |= Orders(orders);
    if (idle > 0) status |= Idle(idle);
    std::fflush(stdout);
    return status;
}
