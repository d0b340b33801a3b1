#pragma once
#include <httplib.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "MemberStore.h"

namespace ktv::sim {

// The failure switches, settable from the command line and at run time.
struct SimModes {
    bool error500 = false;      // every reply in scope is HTTP 500
    bool empty = false;         // every reply in scope is 200 with no body
    bool slow = false;          // every reply in scope waits slowMs first
    bool differentKey = false;  // TLS shows the alternate certificate (another RSA key)
    bool stream403 = false;     // the stream port answers 403 (own stream addresses refused)
    bool noEtag = false;        // static files go without ETag and never answer 304
    int slowMs = 3000;
    std::string scope;          // path prefix the reply switches apply to; empty = all

    // "normal" or a comma-separated list of 500, empty, slow, different-key, stream-403, no-etag.
    static bool Parse(const std::string& list, SimModes& modes, std::string& error);
    nlohmann::json ToJson() const;
};

// The operator's servers and a video front-end instance in one process: routes for the HTTPS
// and HTTP ports, and the stream port standing for the video platform's own stream hosts.
class OperatorSim {
public:
    struct Config {
        std::string fixtures;
        std::string instanceUrl = "{{http}}";  // placeholders as in the fixtures
        size_t packageBytes = 256 * 1024;
        bool quiet = false;
    };

    OperatorSim(Config config, SimModes modes);

    bool LoadFixtures(std::string& error) { return m_members.LoadFixtures(m_config.fixtures, error); }
    MemberStore& Members() { return m_members; }
    void SetPorts(int https, int http, int stream);

    void RegisterContent(httplib::Server& server, const std::string& portName);
    void RegisterStream(httplib::Server& server);

    bool UseAlternateKey() const;

    // Deterministic bytes for the package and blobs, so clients can check what they stored.
    static unsigned char BlobByte(size_t i) { return static_cast<unsigned char>((i * 7 + 13 + (i >> 8)) & 0xFF); }

private:
    void Prepare(httplib::Server& server, const std::string& portName);
    httplib::Server::HandlerResponse ApplyModes(const httplib::Request& req, httplib::Response& res);
    void Record(const std::string& portName, const httplib::Request& req);
    void NoteBody(const httplib::Request& req);
    void Logged(const std::string& portName, const httplib::Request& req, const httplib::Response& res);
    std::string Substitute(std::string text) const;
    bool ServeFixture(const std::string& relative, const httplib::Request& req, httplib::Response& res,
                      bool substitute);
    void ServeStatic(const httplib::Request& req, httplib::Response& res);
    void ServeVideoplayback(const httplib::Request& req, httplib::Response& res);
    SimModes Modes() const;

    Config m_config;
    MemberStore m_members;
    mutable std::mutex m_mutex;
    SimModes m_modes;
    std::string m_versionOverride;
    bool m_hasVersionOverride = false;
    std::deque<nlohmann::json> m_requests;
    uint64_t m_nextRequestId = 0;
    int m_httpsPort = 0, m_httpPort = 0, m_streamPort = 0;
};

}  // namespace ktv::sim
