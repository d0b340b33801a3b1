/*
 * Builds a simulated network with the lan-sim tool, starts node processes inside its hosts and
 * talks to them over pipes. A test makes a LanSim, a catalogue and optionally its content, then
 * calls StartNode, which writes the node's settings and wraps its command line to run in a host.
 * From then on commands go out through Send, while a reader thread turns output lines into a
 * growing event list. The waiting and searching methods read that list under one mutex, and a
 * position from Mark separates old events from new ones.
 */
#include "support/LanNodes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "catalogue/CatalogueAsset.h"
#include "catalogue/CatalogueGenerator.h"
#include "singing/SongAddress.h"

namespace ktv::lan {

namespace fs = std::filesystem;

namespace {

// Returns the first executable match in search order, or an empty string; the fixed folder list
// applies only when PATH is unset.
std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/sbin:/usr/bin:/sbin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        fs::path candidate = fs::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

// Runs argv to its end; its output goes to out. The exit status, or -1.
int RunProgram(const std::vector<std::string>& argv, std::string* out) {
    int fds[2];
    // Close-on-exec keeps these descriptors out of other programs started meanwhile; a stray copy
    // of the write end would hold back the end of output. The dup2 copies in the child don't carry
    // the flag and survive exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::dup2(fds[1], STDERR_FILENO);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    char buf[4096];
    // Reading to the end comes before waitpid: a child with more output than the pipe holds would
    // block on writing and never exit.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        if (out) out->append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program that could not be executed gives 127 from the child's _exit; one ended by a signal
    // gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::atomic<int> g_lanCount{0};

}  // namespace

std::string LanSimPath() {
    // A non-empty variable settles the matter: if it names something not executable the result is
    // empty, and the other places are not tried.
    if (const char* env = std::getenv("KTV_LAN_SIM"); env && *env) return ::access(env, X_OK) == 0 ? env : "";
#ifdef KTV_SOURCE_DIR
    fs::path beside = fs::path(KTV_SOURCE_DIR).parent_path() / "shared" / "tools" / "lan-sim";
    if (::access(beside.c_str(), X_OK) == 0) return beside.string();
#endif
    if (std::string onPath = FindOnPath("lan-sim"); !onPath.empty()) return onPath;
    // The workplace's shared tools, for a checkout made elsewhere (a CI clone).
    const char* shared = "/work/shared/tools/lan-sim";
    return ::access(shared, X_OK) == 0 ? shared : "";
}

std::string LanUnavailableReason() {
    if (::geteuid() != 0) return "LAN runs need root (network namespaces)";
    if (LanSimPath().empty()) return "lan-sim not found (set KTV_LAN_SIM)";
    return {};
}

LanSim::LanSim(int hosts) : m_tool(LanSimPath()), m_hosts(hosts) {
    // Prefixes are letters and digits (they become host names); one per process and object,
    // so parallel tests each have their own bridge.
    m_prefix = "ktv" + std::to_string(::getpid()) + "n" + std::to_string(g_lanCount++);
    if (m_tool.empty()) {
        m_error = "lan-sim not found";
        return;
    }
    // Process ids get reused, so a network left behind under the same prefix is removed first. The
    // result is ignored, and a failure here can leave text in m_error although the following up
    // succeeds; m_up is what tells.
    Run({"down", "--prefix", m_prefix});
    m_up = Run({"up", std::to_string(hosts), "--prefix", m_prefix});
}

LanSim::~LanSim() {
    // Runs even when up failed, to clear whatever it had already made.
    if (!m_tool.empty()) Run({"down", "--prefix", m_prefix});
}

bool LanSim::Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{m_tool};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    int rc = RunProgram(argv, &out);
    // Only failures write m_error, so it holds the latest failure and is not cleared by a later
    // success.
    if (rc != 0) m_error = "lan-sim " + args.front() + ": " + out;
    return rc == 0;
}

std::vector<std::string> LanSim::InHost(int host, const std::vector<std::string>& argv) const {
    // For host 2 and argv {"ls", "-l"} this gives the tool, exec, --prefix, the prefix, 2, ls, -l.
    std::vector<std::string> full{m_tool, "exec", "--prefix", m_prefix, std::to_string(host)};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

bool LanSim::Cut(int host) { return Run({"cut", std::to_string(host), "--prefix", m_prefix}); }
bool LanSim::Heal(int host) { return Run({"heal", std::to_string(host), "--prefix", m_prefix}); }

NodeProcess::NodeProcess(std::string name, const std::vector<std::string>& argv, const std::string& stderrPath,
                         const Env& env)
    : m_name(std::move(name)), m_stderrPath(stderrPath) {
    ::signal(SIGPIPE, SIG_IGN);  // a node that died must fail the test, not end it
    int in[2], out[2];
    // Without close-on-exec a node started later would inherit this node's pipe ends, and closing
    // them here would no longer signal the end of input or output.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid < 0) throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after prctl. If it died between fork and
        // that call, the parent id has changed and the child leaves by itself.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        // Each start empties the file. If it can't be opened, the child keeps the stderr it
        // inherited.
        int err = ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) ::dup2(err, STDERR_FILENO);
        // Set after the fork, so the test process and other nodes don't see these values.
        for (auto& [key, value] : env) ::setenv(key.c_str(), value.c_str(), 1);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    m_in = in[1];
    m_out = out[0];
    // Started last, because ReadLoop uses m_out as soon as it runs.
    m_reader = std::thread([this] { ReadLoop(); });
}

NodeProcess::~NodeProcess() {
    // The order matters: killing the process lets its output end, which releases the reader from
    // read. Only after the join may m_out be closed, or the thread could read from a descriptor
    // number already reused.
    Kill();
    if (m_reader.joinable()) m_reader.join();
    if (m_in >= 0) ::close(m_in);
    if (m_out >= 0) ::close(m_out);
}

void NodeProcess::ReadLoop() {
    std::string buffer;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(m_out, buf, sizeof buf);
        if (n <= 0) break;
        // Taken right after read and before parsing, so parsing time doesn't count; lines that
        // arrive in one chunk share one time.
        auto at = Clock::now();
        buffer.append(buf, size_t(n));
        size_t start = 0;
        std::vector<Event> parsed;
        // A chunk may end in the middle of a line. Only text up to a line break is parsed, and the
        // rest waits in buffer: after {"a":1}, a break and {"b", one event is made and {"b" stays.
        for (size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
            Json j = Json::parse(buffer.begin() + long(start), buffer.begin() + long(nl), nullptr, false);
            // Parsing is told not to throw; a line that isn't JSON becomes an "unparsed" event, so
            // it still shows in Describe.
            if (j.is_discarded()) j = Json{{"event", "unparsed"}, {"text", buffer.substr(start, nl - start)}};
            parsed.push_back({std::move(j), at});
        }
        buffer.erase(0, start);
        if (!parsed.empty()) {
            std::lock_guard lock(m_mutex);
            for (auto& e : parsed) m_events.push_back(std::move(e));
        }
        m_cv.notify_all();
    }
    std::lock_guard lock(m_mutex);
    // Set under the mutex, so a waiter can't check the flag, miss this change and then sleep
    // through the notification.
    m_ended = true;
    m_cv.notify_all();
}

void NodeProcess::Send(const Json& command) {
    std::string line = command.dump() + "\n";
    const char* p = line.data();
    size_t left = line.size();
    // write may take only part of the line, so the loop goes on from where it stopped.
    while (left > 0) {
        ssize_t n = ::write(m_in, p, left);
        if (n <= 0) return;  // the node is gone; the next wait reports it
        p += n;
        left -= size_t(n);
    }
}

size_t NodeProcess::Mark() const {
    std::lock_guard lock(m_mutex);
    return m_events.size();
}

// match runs with m_mutex held, so it must not call methods of this object that lock it, such as
// Mark or HasLog. next keeps its place between wake-ups, so each event is tested once.
std::optional<NodeProcess::Event> NodeProcess::WaitFor(const std::function<bool(const Json&)>& match,
                                                       std::chrono::milliseconds timeout, size_t from) {
    auto deadline = Clock::now() + timeout;
    std::unique_lock lock(m_mutex);
    size_t next = from;
    for (;;) {
        for (; next < m_events.size(); ++next)
            if (match(m_events[next].json)) return m_events[next];
        // Checked after the scan, so an event that came just before the output ended is still
        // found.
        if (m_ended) return std::nullopt;
        // A timeout with events not yet looked at gets one more pass instead of giving up.
        if (m_cv.wait_until(lock, deadline) == std::cv_status::timeout && next >= m_events.size()) return std::nullopt;
    }
}

std::optional<NodeProcess::Event> NodeProcess::WaitEvent(const std::string& event, std::chrono::milliseconds timeout,
                                                         size_t from) {
    return WaitFor([&](const Json& j) { return j.value("event", "") == event; }, timeout, from);
}

std::optional<Json> NodeProcess::State(std::chrono::milliseconds timeout) {
    // Marked before sending; otherwise an earlier state answer in the list would be taken for this
    // one.
    size_t mark = Mark();
    Send({{"op", "state"}});
    auto e = WaitEvent("state", timeout, mark);
    if (!e) return std::nullopt;
    return e->json;
}

bool NodeProcess::WaitState(const std::function<bool(const Json&)>& done, std::chrono::milliseconds timeout,
                            Json* last) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        // Each ask gets only the time still left, so the asks together keep to the one timeout.
        // Less than a millisecond rounds down to zero and ends the wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        auto state = State(left);
        if (!state) return false;
        // Stored before the test, so a caller can print the state that failed to satisfy done. If
        // no answer ever came, last is untouched.
        if (last) *last = *state;
        if (done(*state)) return true;
        // Each ask is a round trip through the node's frame loop, which paces this loop; a
        // short pause keeps a slow change from flooding the node with asks.
        std::this_thread::sleep_for(2ms);
    }
}

std::vector<NodeProcess::Event> NodeProcess::Events() const {
    std::lock_guard lock(m_mutex);
    // A copy, since the reader thread may grow the list once the lock is released.
    return m_events;
}

bool NodeProcess::HasToast(const std::string& text) const {
    std::lock_guard lock(m_mutex);
    for (auto& e : m_events)
        if (e.json.value("event", "") == "toast" && e.json.value("text", "") == text) return true;
    return false;
}

bool NodeProcess::HasLog(const std::string& text) const {
    std::lock_guard lock(m_mutex);
    for (auto& e : m_events)
        if (e.json.value("event", "") == "log" && e.json.value("text", "") == text) return true;
    return false;
}

std::string NodeProcess::Describe(size_t lastEvents) const {
    std::ostringstream out;
    out << "--- node " << m_name << ", last events:\n";
    {
        std::lock_guard lock(m_mutex);
        // The state answers of a wait repeat themselves: the last one stands for them.
        std::vector<const Json*> shown;
        // These pointers lead into m_events and hold only while the lock does, because an append
        // can move the events.
        const Json* lastState = nullptr;
        for (auto& e : m_events) {
            if (e.json.value("event", "") == "state") lastState = &e.json;
            else shown.push_back(&e.json);
        }
        // With 40 events to show and a limit of 25, the first 15 are skipped; the comparison keeps
        // the unsigned subtraction from wrapping when there are fewer.
        size_t from = shown.size() > lastEvents ? shown.size() - lastEvents : 0;
        for (size_t i = from; i < shown.size(); ++i) out << "  " << shown[i]->dump() << "\n";
        if (lastState) out << "  last state: " << lastState->dump() << "\n";
        if (m_ended) out << "  (output ended)\n";
    }
    std::ifstream err(m_stderrPath);
    std::string line;
    out << "--- stderr:\n";
    for (int n = 0; std::getline(err, line) && n < 40; ++n) out << "  " << line << "\n";
    return out.str();
}

// Also collects the exit of an ended process and clears m_pid, so a later Kill can't hit an
// unrelated process that got the same id.
bool NodeProcess::Running() {
    if (m_pid < 0) return false;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
    }
    return true;
}

void NodeProcess::Quit() {
    Send({{"op", "quit"}});
    // The node gets five seconds to leave by itself, checked about every 10 ms; Kill does nothing
    // if Running has already collected it.
    auto deadline = Clock::now() + 5s;
    while (Running() && Clock::now() < deadline) ::poll(nullptr, 0, 10);  // an outside process ends on its own
    Kill();
}

void NodeProcess::Kill() {
    if (m_pid < 0) return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
}

LanCatalogue MakeLanCatalogue(const std::string& dir, size_t songs, uint64_t seed) {
    LanCatalogue c;
    BookHolderSong asset = GenerateCatalogue(songs, seed);
    c.assetPath = (fs::path(dir) / "BookHolderSong.asset").string();
    std::string error;
    if (!WriteCatalogueAsset(c.assetPath, asset, &error)) throw std::runtime_error(error);
    for (auto& s : asset.songDatas) {
        c.ids.push_back(s->id.str());
        // The box asks for base + this path, so the folder mirrors it.
        const std::string base = "http://content/";
        // base already ends in a slash, so cutting off its length leaves a relative path beginning
        // with "video". ids and paths stay in the same order, one entry each per song.
        c.paths.push_back(SongAddress::ContentAddress(base, *s).substr(base.size()));
    }
    return c;
}

bool MakeContent(LanCatalogue& catalogue, const std::string& dir, const std::string& clip, std::string* error) {
    std::error_code ec;
    fs::path root = fs::path(dir) / "content";
    for (auto& path : catalogue.paths) {
        fs::path file = root / path;
        fs::create_directories(file.parent_path(), ec);
        // exists follows links, so songs sharing a path, or a second call, keep the link already
        // there. The target is stored as given: a relative clip would be looked up from the link's
        // own folder, not the current one.
        if (!fs::exists(file)) fs::create_symlink(clip, file, ec);
        if (ec) {
            if (error) *error = file.string() + ": " + ec.message();
            return false;
        }
    }
    // Set only once every link is in place, so a failed call doesn't change it.
    catalogue.contentDir = root.string();
    return true;
}

NodeSetup PrepareNode(const std::string& dir, const std::string& name, const std::string& cdnHost) {
    fs::path root = fs::path(dir) / name;
    // These calls throw when a folder can't be made, so no half-prepared setup is returned.
    fs::create_directories(root / "data");
    fs::create_directories(root / "assets");
    fs::create_directories(root / "config");
    NodeSetup n;
    n.configPath = (root / "ktv.toml").string();
    n.stderrPath = (root / "stderr.txt").string();
    // The stream is flushed and closed on return, so the settings are written out before StartNode
    // launches the process that reads them.
    std::ofstream cfg(n.configPath);
    cfg << "[content]\ncdn_host = \"" << cdnHost << "\"\n"
        << "[paths]\ndata_dir = \"" << (root / "data").string() << "\"\nassets_dir = \"" << (root / "assets").string()
        << "\"\n";
    n.env = {{"KTV_KEYSTORE", "file"}, {"XDG_CONFIG_HOME", (root / "config").string()},
             {"XDG_DATA_HOME", (root / "data").string()}};
    return n;
}

std::unique_ptr<NodeProcess> StartNode(const LanSim& lan, int host, const std::string& name, const std::string& role,
                                       const std::string& toolPath, const LanCatalogue& catalogue,
                                       const std::string& dir, const std::string& cdnHost) {
    NodeSetup setup = PrepareNode(dir, name, cdnHost);
    auto argv = lan.InHost(host, {toolPath, "node", "--role", role, "--catalogue", catalogue.assetPath, "--config",
                                  setup.configPath});
    return std::make_unique<NodeProcess>(name, argv, setup.stderrPath, setup.env);
}

std::vector<std::string> IdsOf(const Json& state, const char* list) {
    std::vector<std::string> ids;
    // A missing or non-array list gives no ids. Entries that aren't strings are taken as their
    // JSON text, so the number 7 becomes "7".
    if (state.contains(list) && state[list].is_array())
        for (auto& id : state[list]) ids.push_back(id.is_string() ? id.get<std::string>() : id.dump());
    return ids;
}

}  // namespace ktv::lan
