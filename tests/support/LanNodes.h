#pragma once
// Several headless instances (`ktvtool node`) on a simulated LAN of network namespaces made by
// lan-sim, driven through their JSON lines. Needs root; used by the LAN tests and benchmark.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace ktv::lan {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Where lan-sim is: $KTV_LAN_SIM, else beside the checkout (../shared/tools), else on PATH,
// else the workplace's /work/shared/tools; empty when there is none.
std::string LanSimPath();
// Why LAN runs cannot happen here (not root, no lan-sim), or empty when they can.
std::string LanUnavailableReason();

// One simulated LAN: hosts 1..N at 10.77.0.(10+i). Taken down with the object.
class LanSim {
public:
    explicit LanSim(int hosts);
    ~LanSim();
    LanSim(const LanSim&) = delete;
    LanSim& operator=(const LanSim&) = delete;

    bool Up() const { return m_up; }
    const std::string& Error() const { return m_error; }
    const std::string& Prefix() const { return m_prefix; }
    int Hosts() const { return m_hosts; }
    static std::string Address(int host) { return "10.77.0." + std::to_string(10 + host); }
    // The command line that runs argv inside host i.
    std::vector<std::string> InHost(int host, const std::vector<std::string>& argv) const;
    bool Cut(int host);
    bool Heal(int host);
    // The network namespace file of host i, for a test thread that joins it with setns().
    std::string NamespacePath(int host) const { return "/var/run/netns/" + m_prefix + "-" + std::to_string(host); }

private:
    bool Run(const std::vector<std::string>& args);
    std::string m_tool;
    std::string m_prefix;
    int m_hosts = 0;
    bool m_up = false;
    std::string m_error;
};

// A process with a line protocol: lines written to its stdin, JSON lines read from its stdout
// (each stamped with its arrival time), stderr kept in a file for failure reports.
class NodeProcess {
public:
    struct Event {
        Json json;
        Clock::time_point at;
    };

    using Env = std::vector<std::pair<std::string, std::string>>;
    NodeProcess(std::string name, const std::vector<std::string>& argv, const std::string& stderrPath, const Env& env = {});
    ~NodeProcess();
    NodeProcess(const NodeProcess&) = delete;
    NodeProcess& operator=(const NodeProcess&) = delete;

    const std::string& Name() const { return m_name; }
    void Send(const Json& command);
    // The number of events so far; a wait from this mark sees only later ones.
    size_t Mark() const;
    // The first event from `from` on that matches, or none after timeout.
    std::optional<Event> WaitFor(const std::function<bool(const Json&)>& match, std::chrono::milliseconds timeout,
                                 size_t from = 0);
    std::optional<Event> WaitEvent(const std::string& event, std::chrono::milliseconds timeout, size_t from = 0);
    // Asks for the state line and returns it (none when the node did not answer in time).
    std::optional<Json> State(std::chrono::milliseconds timeout = 5s);
    // Asks for the state until it satisfies done; the last state seen either way.
    bool WaitState(const std::function<bool(const Json&)>& done, std::chrono::milliseconds timeout, Json* last = nullptr);
    std::vector<Event> Events() const;
    bool HasToast(const std::string& text) const;
    bool HasLog(const std::string& text) const;
    // The node's last events and its stderr, for a failure message.
    std::string Describe(size_t lastEvents = 25) const;
    // Sends quit and waits for the process to end; then kills what is left.
    void Quit();
    bool Running();

private:
    void ReadLoop();
    void Kill();

    std::string m_name;
    std::string m_stderrPath;
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Event> m_events;
    bool m_ended = false;
};

// A generated catalogue shared by the nodes of a test, with a folder of content in the paths
// the box streams from (every song is the same short clip).
struct LanCatalogue {
    std::string assetPath;
    std::vector<std::string> ids;
    std::vector<std::string> paths;  // each song's content path, as the box asks for it
    std::string contentDir;  // empty until MakeContent
};
LanCatalogue MakeLanCatalogue(const std::string& dir, size_t songs, uint64_t seed);
// Links every song's content path to clip (a video file). False with a message on failure.
bool MakeContent(LanCatalogue& catalogue, const std::string& dir, const std::string& clip, std::string* error);

// A node's own folder under dir: its settings file (its data folder; cdnHost may be empty)
// and the environment that keeps its key store there too.
struct NodeSetup {
    std::string configPath;
    std::string stderrPath;
    NodeProcess::Env env;
};
NodeSetup PrepareNode(const std::string& dir, const std::string& name, const std::string& cdnHost);

// `ktvtool node` for a role ("box" or "phone") inside host i of lan.
std::unique_ptr<NodeProcess> StartNode(const LanSim& lan, int host, const std::string& name, const std::string& role,
                                       const std::string& toolPath, const LanCatalogue& catalogue,
                                       const std::string& dir, const std::string& cdnHost = "");

// The id lists of a state line.
std::vector<std::string> IdsOf(const Json& state, const char* list);

}  // namespace ktv::lan
