#pragma once
// A simulated LAN with headless instances on it. Each test builds the hosts it needs; on a
// failure the nodes' last events and their stderr are printed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/LanNodes.h"
#include "support/TestServices.h"

namespace ktv::lan {

class LanFixture : public testing::Test {
protected:
    static constexpr auto kJoinTimeout = std::chrono::seconds(20);  // 5 s of listening, then a join

    void SetUp() override {
        if (std::string why = LanUnavailableReason(); !why.empty()) GTEST_SKIP() << why;
    }

    void TearDown() override {
        if (HasFailure())
            for (auto* node : all) std::cerr << node->Describe();
        for (auto* node : all) node->Quit();
        nodes.clear();
        content.reset();
    }

    // Brings up the LAN with `hosts` hosts and a generated catalogue of `songs`.
    bool Up(int hosts, size_t songs = 200) {
        lan = std::make_unique<LanSim>(hosts);
        if (!lan->Up()) {
            ADD_FAILURE() << "lan-sim up: " << lan->Error();
            return false;
        }
        catalogue = MakeLanCatalogue(dir.str(), songs, 7);
        return true;
    }

    NodeProcess& Start(int host, const std::string& role, const std::string& cdnHost = "") {
        std::string name = role + std::to_string(host);
        nodes.push_back(StartNode(*lan, host, name, role, KTV_TOOL_PATH, catalogue, dir.str(), cdnHost));
        all.push_back(nodes.back().get());
        return *nodes.back();
    }

    // Waits until the node's state says role ("host", "client").
    bool WaitRole(NodeProcess& node, const std::string& role, std::chrono::milliseconds timeout = kJoinTimeout) {
        Json last;
        bool ok = node.WaitState([&](const Json& s) { return s.value("role", "") == role; }, timeout, &last);
        if (!ok) ADD_FAILURE() << node.Name() << " is not " << role << ": " << last.dump();
        return ok;
    }

    // The box on host 1, hosting; phones on hosts 2.. joined to it.
    bool BoxAndPhones(int phones, const std::string& cdnHost = "") {
        NodeProcess& box = Start(1, "box", cdnHost);
        if (!WaitRole(box, "host")) return false;
        std::vector<NodeProcess*> started;
        for (int i = 0; i < phones; ++i) started.push_back(&Start(2 + i, "phone"));
        for (auto* phone : started)
            if (!WaitRole(*phone, "client")) return false;
        return true;
    }

    // Every node's list equals expected (within the timeout); false with a failure otherwise.
    bool AllShow(const char* list, const std::vector<std::string>& expected,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        bool ok = true;
        for (auto* node : all) {
            Json last;
            if (!node->WaitState([&](const Json& s) { return IdsOf(s, list) == expected; }, timeout, &last)) {
                ADD_FAILURE() << node->Name() << " " << list << " = " << last[list].dump() << ", expected "
                              << Json(expected).dump();
                ok = false;
            }
        }
        return ok;
    }

    // The box's content address when StartContent serves it (in host 1).
    static constexpr const char* kCdn = "127.0.0.1:8080";

    // A short clip behind every song of the catalogue, served by a content server in host 1.
    bool StartContent() {
        std::string clip = (dir.path() / "clip.mkv").string();
        std::string make = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=64x48:rate=5 "
                           "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 60 -c:v libx264 -preset ultrafast "
                           "-c:a aac -f matroska '" + clip + "'";
        if (std::system(make.c_str()) != 0) {
            ADD_FAILURE() << "ffmpeg could not make the clip";
            return false;
        }
        std::string error;
        if (!MakeContent(catalogue, dir.str(), clip, &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        content = std::make_unique<NodeProcess>(
            "content", lan->InHost(1, {KTV_CONTENT_SERVER, catalogue.contentDir, "127.0.0.1", "8080"}),
            (dir.path() / "content-stderr.txt").string());
        bool ready = content->WaitFor([](const Json& j) { return j.value("text", "") == "ready"; }, 10s).has_value();
        if (!ready) ADD_FAILURE() << content->Describe();
        return ready;
    }

    test::TempDir dir;
    std::unique_ptr<LanSim> lan;
    LanCatalogue catalogue;
    std::vector<std::unique_ptr<NodeProcess>> nodes;
    std::vector<NodeProcess*> all;       // the instances (not the content server)
    std::unique_ptr<NodeProcess> content;  // the box's content server, when a test sings
};

}  // namespace ktv::lan
