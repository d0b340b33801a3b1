#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "servers/BlockingHttp.h"

namespace ktv::test {

// operator-sim as a child process on loopback: started with the given options, ready once it
// has printed its ports, ended (SIGTERM, then waited for) with the object. The child also ends
// when the test process dies.
class OperatorSimProcess {
public:
    explicit OperatorSimProcess(std::vector<std::string> options = {}) {
        int out[2];
        if (pipe(out) != 0) {
            error = "pipe failed";
            return;
        }
        std::vector<std::string> args = {KTV_OPERATOR_SIM, "--quiet", "--fixtures", KTV_OPERATOR_SIM_FIXTURES};
        args.insert(args.end(), options.begin(), options.end());
        pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(1);
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        if (m_pid < 0) {
            close(out[0]);
            error = "fork failed";
            return;
        }
        std::string line = ReadLine(out[0], 30000);
        close(out[0]);
        info = nlohmann::json::parse(line, nullptr, false);
        if (!info.is_object() || !info.contains("http")) {
            error = "operator-sim did not start: \"" + line + "\"";
            return;
        }
        httpsPort = info["https"];
        httpPort = info["http"];
        streamPort = info["stream"];
        pin = info["pin"];
        altPin = info["altPin"];
        ok = true;
    }
    ~OperatorSimProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    OperatorSimProcess(const OperatorSimProcess&) = delete;
    OperatorSimProcess& operator=(const OperatorSimProcess&) = delete;

    std::string Http(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(httpPort) + path; }
    std::string Https(const std::string& path = "") const {
        return "https://127.0.0.1:" + std::to_string(httpsPort) + path;
    }
    std::string Stream(const std::string& path = "") const {
        return "http://127.0.0.1:" + std::to_string(streamPort) + path;
    }
    std::string HttpsHostPort() const { return "127.0.0.1:" + std::to_string(httpsPort); }

    // POST /__control?QUERY; the switches' state afterwards.
    nlohmann::json Control(const std::string& query) const {
        return nlohmann::json::parse(BlockingHttp("POST", Http("/__control?" + query)).body, nullptr, false);
    }
    // What reached the server (control calls excluded), oldest first. The server writes a
    // request's status once its reply has gone out, so a client holding the reply can ask
    // first: wait (briefly) until every status is in; one that never completes stays 0.
    nlohmann::json Requests() const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (;;) {
            nlohmann::json all = nlohmann::json::parse(BlockingHttp("GET", Http("/__requests")).body, nullptr, false);
            bool pending = false;
            if (all.is_array())
                for (const auto& r : all) pending = pending || r.value("status", 0) == 0;
            if (!pending || std::chrono::steady_clock::now() >= deadline) return all;
            poll(nullptr, 0, 5);  // the server's own thread finishes the record
        }
    }
    nlohmann::json State() const {
        return nlohmann::json::parse(BlockingHttp("GET", Http("/__state")).body, nullptr, false);
    }

    bool ok = false;
    std::string error;
    nlohmann::json info;
    int httpsPort = 0, httpPort = 0, streamPort = 0;
    std::string pin, altPin;

private:
    static std::string ReadLine(int fd, int timeoutMs) {
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
            if (poll(&p, 1, std::max(left, 1)) <= 0) break;
            char c;
            ssize_t n = read(fd, &c, 1);
            if (n <= 0) break;
            if (c == '\n') return line;
            line.push_back(c);
        }
        return line;
    }
    pid_t m_pid = -1;
};

}  // namespace ktv::test
