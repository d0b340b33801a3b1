#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ktv::test {

// A small HTTP/1.1 file server on 127.0.0.1 and a free port, for streaming tests. Serves the
// files of one folder with byte ranges (players seek with them) and answers 404 for the rest.
// Started by the constructor, stopped by the destructor.
class LoopbackHttpServer {
public:
    explicit LoopbackHttpServer(std::string root);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int Port() const { return m_port; }
    std::string Url(const std::string& path) const;  // path without the leading "/"
    int Requests() const { return m_requests.load(); }

    // Serves `path` as a live HLS playlist over the given segment files (paths relative to
    // the root): a window of `window` segments that moves on by one with every request of
    // the playlist, as a live stream grows while a player keeps reloading it.
    void AddLivePlaylist(const std::string& path, std::vector<std::string> segments, int window,
                         double segmentSeconds);
    int PlaylistRequests(const std::string& path) const;
    // Every path asked for so far, in order of arrival (without the leading "/").
    std::vector<std::string> RequestedPaths() const;

private:
    void AcceptLoop();
    void Serve(int fd);

    struct Live {
        std::string path;
        std::vector<std::string> segments;
        int window = 3;
        double segmentSeconds = 1;
        int requests = 0;
    };
    std::string LivePlaylist(const std::string& path);

    std::string m_root;
    mutable std::mutex m_liveMutex;
    std::vector<Live> m_live;
    std::vector<std::string> m_paths;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::thread m_acceptThread;
    std::mutex m_mutex;
    std::vector<std::thread> m_workers;
};

}  // namespace ktv::test
