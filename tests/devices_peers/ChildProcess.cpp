/*
 * Forks and execs a program, reads its merged output from a pipe and reaps it by polling. The
 * constructor leaves the parent with the child's pid and the read end; ReadLine cuts raw reads
 * into lines through m_buffer, while Wait and Stop work on the pid. A pid of -1 marks a child
 * already reaped, so Stop then does nothing and Wait returns the stored status.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace ktv::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    if (argv.empty()) throw std::invalid_argument("no program given");
    int pipeFds[2];
    // Close-on-exec keeps both original ends out of the new program; the dup2 copies on stdout and
    // stderr do not carry the flag and survive the exec.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Taken before the fork: if the parent dies before prctl runs, no death signal comes, but
    // getppid then differs and the child exits.
    pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        throw std::runtime_error("fork failed");
    }
    if (m_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::dup2(pipeFds[1], STDERR_FILENO);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        // Stderr is the pipe by now, so ReadLine returns this text and Wait gives 127.
        const char msg[] = "exec failed\n";
        [[maybe_unused]] auto n = ::write(STDERR_FILENO, msg, sizeof msg - 1);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    m_out = pipeFds[0];
}

ChildProcess::~ChildProcess() {
    Stop();
    if (m_out >= 0) ::close(m_out);
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        size_t nl = m_buffer.find('\n');
        if (nl != std::string::npos) {
            std::string line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Checked after the buffer search, so a zero timeout still returns a line that was read
        // earlier.
        if (left.count() <= 0 || m_out < 0) return std::nullopt;
        pollfd p{m_out, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0) return std::nullopt;
        char buf[4096];
        ssize_t n = ::read(m_out, buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        m_buffer.append(buf, size_t(n));
    }
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (m_pid < 0) return m_status;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_pid = -1;
            // A child killed by SIGTERM (15) gives 128 + 15 = 143. The result is not negative,
            // which lets Stop tell it from the -1 of a timeout.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return m_status;
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        ::poll(nullptr, 0, 5);  // an outside process ends on its own schedule
    }
}

void ChildProcess::Stop() {
    if (m_pid < 0) return;
    ::kill(m_pid, SIGTERM);
    if (Wait(std::chrono::seconds(3)) >= 0) return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
}

std::string ChildProcess::FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // For "/a:/b" (size 5) start goes 0, 3, 6 and the loop ends. The <= also visits an empty last
    // entry, which makes the candidate relative to the current directory.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return {};
}

}  // namespace ktv::test
