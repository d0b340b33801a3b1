#pragma once
// What the LAN timing runs share: figures from samples, and a LAN of a box and phones.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/LanNodes.h"
#include "support/TestServices.h"

namespace ktv::lan::bench {

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The p-th percentile (0..100) of the samples, nearest rank; 0 for none.
inline double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = std::min(v.size() - 1, size_t(p / 100.0 * double(v.size() - 1) + 0.5));
    return v[i];
}

inline bool WaitRole(NodeProcess& node, const std::string& role) {
    return node.WaitState([&](const Json& s) { return s.value("role", "") == role; }, 30s);
}

// A box in host 1 hosting a 1,000-song catalogue and `phones` phones joined from hosts 2...
struct BoxAndPhones {
    ktv::test::TempDir dir;
    std::unique_ptr<LanSim> sim;
    LanCatalogue catalogue;
    std::vector<std::unique_ptr<NodeProcess>> nodes;  // the box first, then the phones

    bool Start(int hosts, int phones) {
        sim = std::make_unique<LanSim>(hosts);
        if (!sim->Up()) {
            std::fprintf(stderr, "lan-sim: %s\n", sim->Error().c_str());
            return false;
        }
        catalogue = MakeLanCatalogue(dir.str(), 1000, 11);
        nodes.push_back(StartNode(*sim, 1, "box", "box", KTV_TOOL_PATH, catalogue, dir.str()));
        if (!WaitRole(*nodes[0], "host")) return Fail(*nodes[0]);
        for (int i = 0; i < phones; ++i)
            nodes.push_back(StartNode(*sim, 2 + i, "phone" + std::to_string(2 + i), "phone", KTV_TOOL_PATH, catalogue,
                                      dir.str()));
        for (size_t i = 1; i < nodes.size(); ++i)
            if (!WaitRole(*nodes[i], "client")) return Fail(*nodes[i]);
        return true;
    }
    bool Fail(NodeProcess& n) {
        std::fprintf(stderr, "%s", n.Describe().c_str());
        return false;
    }
    ~BoxAndPhones() {
        for (auto& n : nodes) n->Quit();
    }
};

}  // namespace ktv::lan::bench
