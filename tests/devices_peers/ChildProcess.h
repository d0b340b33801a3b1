#pragma once
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ktv::test {

// An outside program run by a test: its stdout and stderr come back as lines through one pipe.
// The process ends with the object (SIGTERM, then SIGKILL after a bounded wait) and with the
// test process, should that die first.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next output line, or none when none came within timeout (or the output ended).
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    // Waits for the process to end by itself; its exit status, or -1 when it did not end in time.
    int Wait(std::chrono::milliseconds timeout);
    void Stop();

    // The full path of an executable found on PATH, or empty.
    static std::string FindOnPath(const std::string& name);

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buffer;
    int m_status = -1;
};

}  // namespace ktv::test
