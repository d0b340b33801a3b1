#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace ktv::test {

// A free loopback TCP port (closed again, so it also serves as an unreachable address).
inline int FreeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// A loopback port held bound but not listening for as long as the object lives: a connection
// to it is refused at once, and no other process can take the port meanwhile (a port that is
// only free when asked may be taken by a parallel test's server, which then never answers).
class RefusingLoopbackPort {
public:
    RefusingLoopbackPort() : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~RefusingLoopbackPort() { close(m_fd); }
    RefusingLoopbackPort(const RefusingLoopbackPort&) = delete;
    RefusingLoopbackPort& operator=(const RefusingLoopbackPort&) = delete;
    int port() const { return m_port; }

private:
    int m_fd;
    int m_port = 0;
};

// One refusing port for the whole test program: where a test needs a server that is down.
inline int ClosedLoopbackPort() {
    static RefusingLoopbackPort port;
    return port.port();
}

// vsftpd on 127.0.0.1 serving `root` to anonymous logins (any password, which it asks for),
// with a configuration written to `work`. vsftpd changes root into the served folder, which
// needs root privileges and its "ftp" system user (made by the Debian package); nothing
// system-wide is created or changed.
class VsftpdProcess {
public:
    static constexpr const char* kBinary = "/usr/sbin/vsftpd";

    // Empty when vsftpd can run here, else why not.
    static std::string Unavailable() {
        if (access(kBinary, X_OK) != 0) return "vsftpd is not installed (scripts/install-deps.sh installs it)";
        if (geteuid() != 0) return "vsftpd needs root to serve a folder as its root";
        if (!getpwnam("ftp")) return "vsftpd's \"ftp\" user is missing";
        return {};
    }

    VsftpdProcess(const std::filesystem::path& root, const std::filesystem::path& work) {
        std::filesystem::create_directories(work / "empty");
        std::filesystem::permissions(root, std::filesystem::perms(0755));
        for (int attempt = 0; attempt < 5 && !ok; ++attempt) {
            port = FreeLoopbackPort();
            std::ofstream conf(work / "vsftpd.conf", std::ios::trunc);
            conf << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port
                 << "\nbackground=NO\nanonymous_enable=YES\nanon_root=" << root.string()
                 << "\nno_anon_password=NO\nlocal_enable=NO\nwrite_enable=NO\n"
                    "pasv_enable=YES\npasv_address=127.0.0.1\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
                    "secure_chroot_dir="
                 << (work / "empty").string()
                 << "\nxferlog_enable=NO\nsyslog_enable=NO\ndual_log_enable=NO\nvsftpd_log_file="
                 << (work / "vsftpd.log").string() << "\n";
            conf.close();
            std::string confPath = (work / "vsftpd.conf").string();
            pid_t parent = getpid();
            m_pid = fork();
            if (m_pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGTERM);
                if (getppid() != parent) _exit(1);
                execl(kBinary, kBinary, confPath.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            ok = m_pid > 0 && WaitForBanner();
            if (!ok) Stop();
        }
        if (!ok) error = "vsftpd did not come up on 127.0.0.1";
    }
    ~VsftpdProcess() { Stop(); }
    VsftpdProcess(const VsftpdProcess&) = delete;
    VsftpdProcess& operator=(const VsftpdProcess&) = delete;

    std::string Url(const std::string& path) const { return "ftp://127.0.0.1:" + std::to_string(port) + path; }

    void Stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

    bool ok = false;
    int port = 0;
    std::string error;

private:
    // Ready once it greets with "220"; a vsftpd that exited (port taken) is tried again.
    bool WaitForBanner() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(port));
            bool greeted = false;
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                pollfd p{fd, POLLIN, 0};
                char buf[4] = {};
                greeted = poll(&p, 1, 2000) == 1 && read(fd, buf, 3) == 3 && std::string(buf, 3) == "220";
            }
            close(fd);
            if (greeted) return true;
            // The server is an outside process starting up: retry its port shortly.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    pid_t m_pid = -1;
};

}  // namespace ktv::test
