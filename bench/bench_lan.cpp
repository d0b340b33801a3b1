// LAN command latency and join transfer, a timed run of headless instances in lan-sim
// namespaces (root). Not a Google Benchmark: each figure needs a whole LAN of processes.
//   bench_lan [--phones 1,5,20] [--commands 300] [--joins 20]
// Latency: from writing a phone's command to the moment every instance has reported the
// list change (each node's output line is stamped on arrival). Join: from a phone's join
// command to its report of the box's 500-song wait list.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "LanBench.h"

using namespace ktv::lan;
using namespace ktv::lan::bench;

namespace {

std::vector<int> ParseList(const char* text) {
    std::vector<int> out;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');) out.push_back(std::stoi(part));
    return out;
}

// A box and `phones` phones, each in a host of its own.
struct Lan : BoxAndPhones {
    bool Start(int phones) { return BoxAndPhones::Start(phones + 2, phones); }
};

// Returns false when an instance did not report a change in time.
bool MeasureCommands(Lan& lan, int commands, std::vector<double>& latencies) {
    for (int k = 0; k < commands; ++k) {
        NodeProcess& sender = *lan.nodes[1 + size_t(k) % (lan.nodes.size() - 1)];
        std::vector<size_t> marks;
        for (auto& n : lan.nodes) marks.push_back(n->Mark());
        // Alternate adding and removing, so the lists stay short.
        const std::string& id = lan.catalogue.ids[size_t(k / 2) % lan.catalogue.ids.size()];
        Json op = k % 2 == 0 ? Json{{"op", "add"}, {"id", id}} : Json{{"op", "remove"}, {"list", 0}, {"id", id}};
        auto t0 = Clock::now();
        sender.Send(op);
        Clock::time_point last = t0;
        for (size_t i = 0; i < lan.nodes.size(); ++i) {
            auto e = lan.nodes[i]->WaitEvent("listAdjust", 10s, marks[i]);
            if (!e) {
                std::fprintf(stderr, "no list change on %s\n", lan.nodes[i]->Name().c_str());
                return false;
            }
            last = std::max(last, e->at);
        }
        latencies.push_back(Ms(last - t0));
    }
    return true;
}

bool MeasureJoins(Lan& lan, int joins, std::vector<double>& times) {
    NodeProcess& box = *lan.nodes[0];
    Json ids = Json::array();
    for (size_t i = 0; i < 500; ++i) ids.push_back(lan.catalogue.ids[i % lan.catalogue.ids.size()]);
    box.Send({{"op", "clear"}, {"list", 0}});
    box.Send({{"op", "addPage"}, {"ids", ids}});
    if (!box.WaitState([](const Json& s) { return s["wait"].size() == 500; }, 20s)) return lan.Fail(box);
    NodeProcess& phone = *lan.nodes[1];
    if (!phone.WaitState([](const Json& s) { return s["wait"].size() == 500; }, 20s)) return lan.Fail(phone);
    for (int k = 0; k < joins; ++k) {
        phone.Send({{"op", "disconnect"}});
        if (!WaitRole(phone, "none")) return lan.Fail(phone);
        size_t mark = phone.Mark();
        auto t0 = Clock::now();
        phone.Send({{"op", "join"}, {"address", LanSim::Address(1)}});
        auto e = phone.WaitFor(
            [](const Json& j) { return j.value("event", "") == "listAdjust"; }, 10s, mark);
        if (!e) return lan.Fail(phone);
        auto state = phone.State();
        if (!state || (*state)["wait"].size() != 500) return lan.Fail(phone);
        times.push_back(Ms(e->at - t0));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> phoneCounts{1, 5, 20};
    int commands = 300, joins = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--phones")) phoneCounts = ParseList(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--commands")) commands = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--joins")) joins = std::atoi(argv[i + 1]);
    }
    if (std::string why = LanUnavailableReason(); !why.empty()) {
        std::fprintf(stderr, "bench_lan: %s\n", why.c_str());
        return 2;
    }
    int status = 0;
    for (int phones : phoneCounts) {
        Lan lan;
        if (!lan.Start(phones)) return 1;
        std::vector<double> latencies;
        if (!MeasureCommands(lan, commands, latencies)) status = 1;
        std::printf("command until applied on all %d instances (%d phones, %zu commands): p50 %.2f ms  p99 %.2f ms  max %.2f ms\n",
                    phones + 1, phones, latencies.size(), Percentile(latencies, 50), Percentile(latencies, 99),
                    Percentile(latencies, 100));
        if (phones == phoneCounts.front()) {
            std::vector<double> times;
            if (!MeasureJoins(lan, joins, times)) status = 1;
            std::printf("join transfer of a 500-song wait list (%zu joins): p50 %.2f ms  p99 %.2f ms  max %.2f ms\n",
                        times.size(), Percentile(times, 50), Percentile(times, 99), Percentile(times, 100));
        }
        std::fflush(stdout);
    }
    return status;
}
