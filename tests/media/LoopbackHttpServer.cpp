/*
 * Serves files and moving playlists over plain sockets, with one thread accepting and one more per
 * connection. The constructor opens the listening socket and starts AcceptLoop, which hands each
 * accepted descriptor to a Serve thread. Serve reads one request, answers it from LivePlaylist or
 * from a file under m_root, and closes the connection. m_liveMutex guards the playlists and the
 * path log, m_mutex guards the worker list, and m_stop ends the loops when the destructor runs.
 */
#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ktv::test {

namespace {

bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // hung up into an error return; otherwise SIGPIPE would end the whole test process.
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string Lower(std::string s) {
    // The unsigned char cast matters because tolower is undefined for negative values other than
    // EOF, which bytes above 127 become where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(std::string root) : m_root(std::move(root)) {
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    if (m_listen < 0) throw std::runtime_error("socket failed");
    int one = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads back which one it chose.
    addr.sin_port = 0;
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(m_listen, 16) != 0) {
        close(m_listen);
        throw std::runtime_error("bind/listen on 127.0.0.1 failed");
    }
    socklen_t len = sizeof addr;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // Started last, so the thread sees m_listen and m_port already set.
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    m_stop = true;
    // Joining the accept thread first means no worker can be added after the swap below. The
    // listening socket is closed last, when nothing polls it any more.
    if (m_acceptThread.joinable()) m_acceptThread.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_mutex);
        workers.swap(m_workers);
    }
    for (auto& t : workers) t.join();
    close(m_listen);
}

std::string LoopbackHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/" + path;
}

void LoopbackHttpServer::AddLivePlaylist(const std::string& path, std::vector<std::string> segments, int window,
                                         double segmentSeconds) {
    std::lock_guard lock(m_liveMutex);
    // Lookups stop at the first entry with a matching path, so adding the same path again has no
    // effect on what is served.
    m_live.push_back(Live{path, std::move(segments), window, segmentSeconds, 0});
}

int LoopbackHttpServer::PlaylistRequests(const std::string& path) const {
    std::lock_guard lock(m_liveMutex);
    for (const auto& l : m_live)
        if (l.path == path) return l.requests;
    return 0;
}

std::vector<std::string> LoopbackHttpServer::RequestedPaths() const {
    std::lock_guard lock(m_liveMutex);
    return m_paths;
}

// Empty when path is not a live playlist.
std::string LoopbackHttpServer::LivePlaylist(const std::string& path) {
    std::lock_guard lock(m_liveMutex);
    for (auto& l : m_live) {
        if (l.path != path) continue;
        const int count = static_cast<int>(l.segments.size());
        // The window start follows the request count until the last full window, then stays there.
        // With 5 segments and a window of 3, successive requests start at 0, 1, 2, 2. With fewer
        // segments than the window it stays 0.
        const int first = std::min(l.requests, std::max(0, count - l.window));
        ++l.requests;
        std::ostringstream m3u;
        // The target duration is a whole number no smaller than a segment's length, so 1.5 seconds
        // is written as 2.
        m3u << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" << static_cast<int>(std::ceil(l.segmentSeconds))
            << "\n#EXT-X-MEDIA-SEQUENCE:" << first << "\n";
        for (int i = first; i < std::min(count, first + l.window); ++i)
            m3u << "#EXTINF:" << l.segmentSeconds << ",\n/" << l.segments[static_cast<size_t>(i)] << "\n";
        return m3u.str();
    }
    return {};
}

void LoopbackHttpServer::AcceptLoop() {
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;  // the timeout only bounds how late a stop is seen
        int fd = accept(m_listen, nullptr, nullptr);
        if (fd < 0) continue;
        std::lock_guard lock(m_mutex);
        // Finished threads stay in the list until the destructor joins them.
        m_workers.emplace_back([this, fd] { Serve(fd); });
    }
}

void LoopbackHttpServer::Serve(int fd) {
    // A client that keeps a connection open must not hold the server at shutdown.
    timeval tv{0, 200 * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string request;
    char buf[4096];
    // Reads until the blank line that ends the headers, giving up at 64 KiB. The receive timeout
    // above makes recv return regularly, so m_stop is noticed even when the client is silent.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 && !m_stop) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
            break;
        }
        request.append(buf, static_cast<size_t>(n));
    }
    if (request.find("\r\n\r\n") == std::string::npos) {
        close(fd);
        return;
    }
    ++m_requests;
    std::istringstream in(request);
    std::string method, target, version;
    in >> method >> target >> version;
    long long rangeStart = -1, rangeEnd = -1;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string l = Lower(line);
        if (l.rfind("range: bytes=", 0) == 0) {
            std::string rangeText = l.substr(13);
            auto dash = rangeText.find('-');
            // A range without a start, such as "bytes=-500", leaves rangeStart at -1, and the
            // whole file is sent with 200.
            if (dash != std::string::npos && dash > 0) {
                rangeStart = std::stoll(rangeText.substr(0, dash));
                if (dash + 1 < rangeText.size()) rangeEnd = std::stoll(rangeText.substr(dash + 1));
            }
        }
    }
    const std::string path = target.substr(0, target.find('?'));
    {
        // The lock is released before LivePlaylist runs, because that takes the same non-recursive
        // mutex.
        std::lock_guard lock(m_liveMutex);
        m_paths.push_back(path.empty() ? path : path.substr(1));
    }
    if (const std::string live = LivePlaylist(path.empty() ? path : path.substr(1)); !live.empty()) {
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.apple.mpegurl\r\nContent-Length: " +
                           std::to_string(live.size()) + "\r\nConnection: close\r\n\r\n";
        // HEAD gets the headers alone, but it has still moved the playlist's window on.
        if (SendAll(fd, head.data(), head.size()) && method == "GET") SendAll(fd, live.data(), live.size());
        close(fd);
        return;
    }
    namespace fs = std::filesystem;
    // The leading slash must go: joining an absolute path would discard m_root.
    const fs::path file = fs::path(m_root) / path.substr(path.empty() ? 0 : 1);
    std::error_code ec;
    const bool found = path.find("..") == std::string::npos && fs::is_regular_file(file, ec);
    if (!found || (method != "GET" && method != "HEAD")) {
        const char* body = "not found\n";
        std::string head = std::string("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: ") +
                           std::to_string(std::strlen(body)) + "\r\nConnection: close\r\n\r\n";
        SendAll(fd, head.data(), head.size());
        if (method != "HEAD") SendAll(fd, body, std::strlen(body));
        close(fd);
        return;
    }
    const long long size = static_cast<long long>(fs::file_size(file, ec));
    // Both ends are inclusive. For a 1000-byte file, "bytes=200-299" gives length 100, and
    // "bytes=200-" keeps to at 999 and gives 800. An end past the file is also cut to 999.
    long long from = 0, to = size - 1;
    const bool partial = rangeStart >= 0;
    if (partial) {
        from = rangeStart;
        if (rangeEnd >= 0 && rangeEnd < size) to = rangeEnd;
    }
    std::ostringstream head;
    if (partial && from >= size) {
        head << "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" << size
             << "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        const std::string h = head.str();
        SendAll(fd, h.data(), h.size());
        close(fd);
        return;
    }
    const long long length = to - from + 1;
    head << (partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n")
         << "Content-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\nContent-Length: " << length << "\r\n";
    if (partial) head << "Content-Range: bytes " << from << "-" << to << "/" << size << "\r\n";
    head << "Connection: close\r\n\r\n";
    const std::string h = head.str();
    bool ok = SendAll(fd, h.data(), h.size());
    if (ok && method == "GET") {
        std::ifstream f(file, std::ios::binary);
        f.seekg(from);
        long long left = length;
        while (ok && left > 0 && !m_stop) {
            f.read(buf, static_cast<std::streamsize>(std::min<long long>(left, sizeof buf)));
            const auto got = f.gcount();
            // Stops if the file yields less than the promised length.
            if (got <= 0) break;
            ok = SendAll(fd, buf, static_cast<size_t>(got));
            left -= got;
        }
    }
    close(fd);
}

}  // namespace ktv::test
