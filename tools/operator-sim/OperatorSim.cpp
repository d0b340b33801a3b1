/*
 * Answers a client's HTTP calls from fixture files, in-memory state and generated bytes. Prepare
 * hooks each server: before routing, Record lists the request and ApplyModes may delay it or
 * answer in place of its route; after the reply, Logged fills in the status. File routes go
 * through ServeFixture, which can expand address placeholders and adds the ETag. The request list,
 * the modes and the version override are shared between server threads under m_mutex, which is not
 * recursive. Substitute reads the ports without that lock, so SetPorts belongs before the first
 * request.
 */
#include "OperatorSim.h"

#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace ktv::sim {

namespace fs = std::filesystem;

namespace {

// Record drops the oldest entries beyond this number, so a long run does not grow the list without
// limit.
constexpr size_t kRequestsKept = 500;

// Gives -1 for a character that is no hex digit; FormDecode tests for that before it combines two
// digits.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Decodes in a single pass, so a decoded byte is not decoded again: %2B gives a plus sign, not a
// space, and %2541 gives %41. A percent sign without two hex digits after it is kept as it stands,
// so "50%" stays "50%".
std::string FormDecode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out.push_back(' ');
        } else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            // For %4A this is 4 * 16 + 10 = 74, the letter J.
            out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Fields in the order they were sent.
MemberStore::Form ParseForm(std::string_view body) {
    // Repeated names stay separate pairs, and a name without an equals sign gets an empty value.
    // "a=1&&b&a=x=y" gives (a, 1), (b, empty) and (a, x=y), since only the first equals sign
    // splits.
    MemberStore::Form form;
    while (!body.empty()) {
        size_t amp = body.find('&');
        std::string_view pair = body.substr(0, amp);
        // Moves past the pair before the empty test below; otherwise an empty pair would be found
        // again and the loop would not end.
        body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
        if (pair.empty()) continue;
        // Splitting comes before decoding, so an encoded & or = remains part of its name or value.
        size_t eq = pair.find('=');
        form.emplace_back(FormDecode(pair.substr(0, eq)),
                          eq == std::string_view::npos ? std::string() : FormDecode(pair.substr(eq + 1)));
    }
    return form;
}

// Success is reported apart from the text, because an empty file is a valid result. Binary mode
// keeps the bytes unchanged, which media files and the ETag depend on.
std::string ReadFile(const fs::path& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = bool(in);
    if (!in) return {};
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string ContentTypeOf(const fs::path& path) {
    std::string ext = path.extension().string();
    // The suffix is compared in lower case, so .JPG counts as .jpg. The unsigned char parameter
    // matters: tolower is undefined for negative values other than EOF, which a plain char can
    // hold.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".txt") return "text/plain; charset=utf-8";
    if (ext == ".json") return "application/json; charset=utf-8";
    if (ext == ".png") return "image/png";
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".mp4") return "video/mp4";
    if (ext == ".m3u8") return "application/vnd.apple.mpegurl";
    if (ext == ".html") return "text/html; charset=utf-8";
    return "application/octet-stream";
}

// The tag depends on the content alone, so it survives a restart and changes when the bytes do. It
// is the first 8 digest bytes as 16 hex digits, with the double quotes that HTTP requires around
// an entity tag.
std::string EtagOf(const std::string& content) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string tag = "\"";
    for (int i = 0; i < 8; ++i) {
        tag.push_back(kHex[digest[i] >> 4]);
        tag.push_back(kHex[digest[i] & 0x0F]);
    }
    return tag + "\"";
}

// A decoded request path made safe to look up below a fixture folder.
std::optional<fs::path> SafeRelative(const std::string& path) {
    if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) return std::nullopt;
    fs::path rel;
    std::stringstream ss(path);
    std::string part;
    // Empty and "." parts are dropped, while ".." is refused wherever it stands instead of being
    // resolved: "/a//./b" gives a/b, and "a/../b" gives no path. ServeStatic relies on the
    // dropping, since it joins its root to a path that already starts with a slash.
    while (std::getline(ss, part, '/')) {
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        rel /= part;
    }
    // A path such as "/" leaves no parts, and the fixture folder itself is not a file to serve.
    if (rel.empty()) return std::nullopt;
    return rel;
}

// Accepts 1 to 64 letters, digits, hyphens and underscores. The id becomes part of a file name, so
// dots and separators must not get through.
bool IsVideoId(const std::string& id) {
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_';
    });
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    // The search resumes after the inserted text, so a replacement that contains the searched text
    // does not loop. The searched text must not be empty, as that matches at every position.
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size()))
        text.replace(pos, what.size(), with);
}

}  // namespace

bool SimModes::Parse(const std::string& list, SimModes& modes, std::string& error) {
    // Works on a copy, so a list with an unknown name leaves the caller's modes as they were. The
    // switches start from off, which makes the list a full replacement: after "500", a call with
    // "slow" leaves only slow on. slowMs and scope carry over.
    SimModes m = modes;
    m.error500 = m.empty = m.slow = m.differentKey = m.stream403 = m.noEtag = false;
    std::stringstream ss(list);
    std::string item;
    while (std::getline(ss, item, ',')) {
        // "normal" adds nothing to the cleared switches, so alone it turns them all off, while
        // "normal,500" means the same as "500".
        if (item.empty() || item == "normal") continue;
        if (item == "500") m.error500 = true;
        else if (item == "empty") m.empty = true;
        else if (item == "slow") m.slow = true;
        else if (item == "different-key") m.differentKey = true;
        else if (item == "stream-403") m.stream403 = true;
        else if (item == "no-etag") m.noEtag = true;
        else {
            error = "unknown mode \"" + item + "\" (normal, 500, empty, slow, different-key, stream-403, no-etag)";
            return false;
        }
    }
    modes = m;
    return true;
}

// With no switch on, the list is empty; "normal" is not written out. The names are those Parse
// accepts, so the two must change together.
nlohmann::json SimModes::ToJson() const {
    nlohmann::json list = nlohmann::json::array();
    if (error500) list.push_back("500");
    if (empty) list.push_back("empty");
    if (slow) list.push_back("slow");
    if (differentKey) list.push_back("different-key");
    if (stream403) list.push_back("stream-403");
    if (noEtag) list.push_back("no-etag");
    return {{"modes", list}, {"slowMs", slowMs}, {"scope", scope}};
}

OperatorSim::OperatorSim(Config config, SimModes modes) : m_config(std::move(config)), m_modes(std::move(modes)) {}

void OperatorSim::SetPorts(int https, int http, int stream) {
    m_httpsPort = https;
    m_httpPort = http;
    m_streamPort = stream;
}

// Returns a copy, so a request can work with one consistent set of modes while /__control changes
// them. Do not call this with m_mutex held.
SimModes OperatorSim::Modes() const {
    std::lock_guard lock(m_mutex);
    return m_modes;
}

bool OperatorSim::UseAlternateKey() const { return Modes().differentKey; }

std::string OperatorSim::Substitute(std::string text) const {
    const std::string https = "https://127.0.0.1:" + std::to_string(m_httpsPort);
    const std::string http = "http://127.0.0.1:" + std::to_string(m_httpPort);
    const std::string stream = "http://127.0.0.1:" + std::to_string(m_streamPort);
    std::string instance = m_config.instanceUrl;
    ReplaceAll(instance, "{{https}}", https);
    ReplaceAll(instance, "{{http}}", http);
    ReplaceAll(instance, "{{stream}}", stream);
    ReplaceAll(text, "{{instance}}", instance);
    ReplaceAll(text, "{{https}}", https);
    ReplaceAll(text, "{{http}}", http);
    ReplaceAll(text, "{{stream}}", stream);
    return text;
}

httplib::Server::HandlerResponse OperatorSim::ApplyModes(const httplib::Request& req, httplib::Response& res) {
    // Paths starting with "/__" are exempt, so /__control can still turn a failure mode off while
    // every other reply fails.
    if (req.path.rfind("/__", 0) == 0) return httplib::Server::HandlerResponse::Unhandled;
    SimModes m = Modes();
    // The scope is compared as plain text, not by path parts: "/vi" also covers /videoplayback,
    // while "/vi/" does not.
    if (!m.scope.empty() && req.path.rfind(m.scope, 0) != 0) return httplib::Server::HandlerResponse::Unhandled;
    // The wait comes before the other switches, so "slow,500" gives a delayed 500. It blocks this
    // request's server thread, and Modes has already released the lock, so other requests go on.
    if (m.slow) std::this_thread::sleep_for(std::chrono::milliseconds(m.slowMs));
    // When both are set, 500 wins over empty. Handled stops routing, so the route's own handler
    // does not run.
    if (m.error500) {
        res.status = 500;
        res.set_content("Internal Server Error", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    }
    if (m.empty) {
        res.status = 200;
        res.set_content("", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

namespace {
// The pre-routing handler and the logger of one request run on the same server thread.
thread_local uint64_t t_requestId = 0;

// Matches whole paths only, so the other test aids, such as /__echo and /__blob, are still
// recorded although ApplyModes exempts them.
bool IsControlPath(const std::string& path) {
    return path == "/__control" || path == "/__requests" || path == "/__state";
}
}  // namespace

// Recorded before the handler runs, so a client that has its reply finds its request listed.
void OperatorSim::Record(const std::string& portName, const httplib::Request& req) {
    // Server threads serve many requests, so the id of the previous one must be cleared first. For
    // a control path it stays 0, which makes NoteBody and Logged leave the list alone.
    t_requestId = 0;
    if (IsControlPath(req.path)) return;
    size_t q = req.target.find('?');
    nlohmann::json headers = nlohmann::json::object();
    // A JSON object holds one value per name, so of a repeated header the last one seen is kept.
    for (const auto& [k, v] : req.headers) headers[k] = v;
    std::lock_guard lock(m_mutex);
    t_requestId = ++m_nextRequestId;
    // Status 0 means that the reply has not been logged yet; Logged replaces it. A client can
    // therefore see 0 for a request whose reply it already holds.
    m_requests.push_back({{"id", t_requestId},
                          {"port", portName},
                          {"method", req.method},
                          {"path", req.path},
                          {"target", req.target},
                          {"query", q == std::string::npos ? std::string() : req.target.substr(q + 1)},
                          {"body", req.body},
                          {"headers", headers},
                          {"status", 0}});
    while (m_requests.size() > kRequestsKept) m_requests.pop_front();
}

// The body is read after the pre-routing handler: handlers of bodies add it to the record
// before they reply.
void OperatorSim::NoteBody(const httplib::Request& req) {
    if (!t_requestId) return;
    std::lock_guard lock(m_mutex);
    // Searches from the newest end, where the current request normally is. If the entry was
    // dropped or the list cleared meanwhile, nothing matches and the body is not kept.
    for (auto it = m_requests.rbegin(); it != m_requests.rend(); ++it) {
        if ((*it)["id"] == t_requestId) {
            (*it)["body"] = req.body;
            break;
        }
    }
}

// Runs after the reply and finds its entry by the thread's request id. Control calls are still
// printed to stderr, but they have no entry to update.
void OperatorSim::Logged(const std::string& portName, const httplib::Request& req, const httplib::Response& res) {
    if (!m_config.quiet)
        std::fprintf(stderr, "operator-sim: %s %s %s -> %d\n", portName.c_str(), req.method.c_str(),
                     req.target.c_str(), res.status);
    if (!t_requestId) return;
    std::lock_guard lock(m_mutex);
    for (auto it = m_requests.rbegin(); it != m_requests.rend(); ++it) {
        if ((*it)["id"] == t_requestId) {
            (*it)["status"] = res.status;
            break;
        }
    }
}

// Returns false without touching the reply when the path is refused or no readable file is there,
// so the caller can try another root or choose its own error. True means the reply is complete,
// either 200 or 304.
bool OperatorSim::ServeFixture(const std::string& relative, const httplib::Request& req, httplib::Response& res,
                               bool substitute) {
    auto rel = SafeRelative(relative);
    if (!rel) return false;
    fs::path path = fs::path(m_config.fixtures) / *rel;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    bool ok = false;
    std::string content = ReadFile(path, ok);
    if (!ok) return false;
    // Expansion comes before the tag is computed, so a fixture served under other ports also gets
    // another ETag.
    if (substitute) content = Substitute(std::move(content));
    if (!Modes().noEtag) {
        std::string tag = EtagOf(content);
        res.set_header("ETag", tag);
        // A client that sends back the exact tag gets 304 without a body. With no-etag on, this
        // whole block is skipped and the full file is sent each time.
        if (req.has_header("If-None-Match") && req.get_header_value("If-None-Match") == tag) {
            res.status = 304;
            return true;
        }
    }
    res.status = 200;
    res.set_content(content, ContentTypeOf(path).c_str());
    return true;
}

void OperatorSim::ServeStatic(const httplib::Request& req, httplib::Response& res) {
    // The web API host's files, then the content server's; a folder shows its index page.
    std::string path = req.path;
    if (path.empty() || path.back() == '/') path += "index.html";
    // The first root that has the file wins, so a file in web hides one of the same name in cdn. A
    // folder asked for without the closing slash is not a regular file and ends in 404.
    for (const char* root : {"web", "cdn"})
        if (ServeFixture(std::string(root) + "/" + path, req, res, false)) return;
    res.status = 404;
    res.set_content("Not Found", "text/plain");
}

void OperatorSim::ServeVideoplayback(const httplib::Request& req, httplib::Response& res) {
    std::string itag = req.has_param("itag") ? req.get_param_value("itag") : "";
    bool ok = false;
    std::string content = ReadFile(fs::path(m_config.fixtures) / "invidious/streams/sample.mp4", ok);
    // Without a sample file, 64 KiB of the BlobByte pattern stand in, so the route still delivers
    // known bytes: offset 0 holds 13 and offset 256 holds 14. They carry the video content type
    // but are not a playable video.
    if (!ok) {
        content.resize(64 * 1024);
        for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(BlobByte(i));
    }
    res.status = 200;
    // Returns the requested itag, since the body is the same for every value and would not show
    // which one was asked for.
    res.set_header("X-Itag", itag);
    res.set_content(content, "video/mp4");
}

// Must run for each server whose requests are to be listed and subject to the modes. The port name
// is captured by value because the handlers outlive this call.
void OperatorSim::Prepare(httplib::Server& server, const std::string& portName) {
    server.set_pre_routing_handler([this, portName](const httplib::Request& req, httplib::Response& res) {
        // Recording comes first, so requests that ApplyModes answers itself are listed too.
        Record(portName, req);
        return ApplyModes(req, res);
    });
    server.set_logger([this, portName](const httplib::Request& req, const httplib::Response& res) {
        Logged(portName, req, res);
    });
    server.set_keep_alive_max_count(100);
    server.set_read_timeout(10);
}

void OperatorSim::RegisterContent(httplib::Server& server, const std::string& portName) {
    Prepare(server, portName);
    using httplib::Request;
    using httplib::Response;

    // Route patterns are regular expressions matched against the whole path, hence the escaped
    // dots here and below.
    server.Post("/api/CorvexWebAPI\\.php", [this](const Request& req, Response& res) {
        NoteBody(req);
        nlohmann::json reply = m_members.Handle(ParseForm(req.body));
        res.set_content(reply.dump(), "application/json; charset=utf-8");
    });

    server.Get("/Rondel_App/version\\.txt", [this](const Request& req, Response& res) {
        {
            // The inner block ends the lock before ServeStatic, which reaches Modes and takes the
            // same mutex; holding it across that call would deadlock. An empty override is still
            // served, because the flag decides and not the text.
            std::lock_guard lock(m_mutex);
            if (m_hasVersionOverride) {
                res.set_content(m_versionOverride, "text/plain; charset=utf-8");
                return;
            }
        }
        ServeStatic(req, res);
    });

    server.Get("/Rondel_App/achive/tunevo-download\\.php", [this](const Request&, Response& res) {
        size_t size = m_config.packageBytes;
        res.set_header("Content-Disposition", "attachment; filename=\"Tunevo.apk\"");
        // The library calls the provider again with the next offset until all bytes are sent. Each
        // byte is computed from its absolute offset, so the content is the same however it is
        // split, also for a range request.
        res.set_content_provider(size, "application/vnd.android.package-archive",
                                 [](size_t offset, size_t length, httplib::DataSink& sink) {
                                     std::string chunk(std::min<size_t>(length, 16384), '\0');
                                     for (size_t i = 0; i < chunk.size(); ++i)
                                         chunk[i] = static_cast<char>(BlobByte(offset + i));
                                     return sink.write(chunk.data(), chunk.size());
                                 });
    });

    server.Get("/instance\\.txt", [this](const Request&, Response& res) {
        res.set_content(Substitute("{{instance}}\n"), "text/plain; charset=utf-8");
    });

    server.Get("/instances\\.json", [this](const Request& req, Response& res) {
        // The body holds expanded addresses, so clients are led back to this process's own ports.
        if (!ServeFixture("invidious/instances.json", req, res, true)) res.status = 404;
    });

    server.Get("/api/v1/search", [this](const Request& req, Response& res) {
        int page = 1;
        // Text that is not a number gives 0 and so page 1. A page without a fixture yields an
        // empty list with status 200, which lets a client find the end of the results.
        if (req.has_param("page")) page = std::atoi(req.get_param_value("page").c_str());
        if (page < 1) page = 1;
        if (!ServeFixture("invidious/search/page" + std::to_string(page) + ".json", req, res, true))
            res.set_content("[]", "application/json; charset=utf-8");
    });

    server.Get("/api/v1/videos/([^/]+)", [this](const Request& req, Response& res) {
        std::string id = req.matches[1];
        // Checked before the id goes into the file name: a malformed id gets 400, a well-formed
        // one without a fixture gets 404.
        if (!IsVideoId(id)) {
            res.status = 400;
            res.set_content(R"({"error":"Invalid video id"})", "application/json");
            return;
        }
        if (!ServeFixture("invidious/videos/" + id + ".json", req, res, true)) {
            res.status = 404;
            res.set_content(R"({"error":"This video is not available"})", "application/json");
        }
    });

    server.Get("/api/manifest/(hls_variant|hls_playlist)/.*", [this](const Request& req, Response& res) {
        // Whatever follows the prefix, the same playlist is sent.
        if (!ServeFixture("invidious/hls/live.m3u8", req, res, true)) res.status = 404;
    });

    server.Get("/vi/([^/]+)/([^/]+)", [this](const Request& req, Response& res) {
        // Each video id and picture name gets the same thumbnail.
        if (!ServeFixture("invidious/thumbnails/default.jpg", req, res, false)) res.status = 404;
    });

    server.Get("/videoplayback", [this](const Request& req, Response& res) { ServeVideoplayback(req, res); });

    // Test aid: N deterministic bytes, optionally in chunks with a pause between them.
    server.Get("/__blob", [](const Request& req, Response& res) {
        size_t bytes = req.has_param("bytes") ? std::strtoull(req.get_param_value("bytes").c_str(), nullptr, 10) : 1024;
        size_t chunk = req.has_param("chunk") ? std::strtoull(req.get_param_value("chunk").c_str(), nullptr, 10) : 16384;
        int pauseMs = req.has_param("pauseMs") ? std::atoi(req.get_param_value("pauseMs").c_str()) : 0;
        // Caps the size at 64 MiB and keeps a chunk between 1 byte and 1 MiB. A chunk of 0 would
        // send nothing on each call, so the transfer would never advance.
        bytes = std::min<size_t>(bytes, 64u << 20);
        chunk = std::clamp<size_t>(chunk, 1, 1 << 20);
        res.set_content_provider(bytes, "application/octet-stream",
                                 [chunk, pauseMs](size_t offset, size_t length, httplib::DataSink& sink) {
                                     // The first chunk goes out at once and the pause precedes the
                                     // later ones: 4096 bytes in chunks of 1024 with pauseMs=100
                                     // take about 300 ms.
                                     if (pauseMs > 0 && offset > 0)
                                         std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
                                     std::string data(std::min(length, chunk), '\0');
                                     for (size_t i = 0; i < data.size(); ++i)
                                         data[i] = static_cast<char>(BlobByte(offset + i));
                                     return sink.write(data.data(), data.size());
                                 });
    });

    // Test aid: echoes what arrived.
    server.Post("/__echo", [this](const Request& req, Response& res) {
        NoteBody(req);
        nlohmann::json fields = nlohmann::json::array();
        // Pairs are listed as arrays, not as object members, so order and repeats show: "a=1&a=2"
        // gives [["a","1"],["a","2"]].
        for (const auto& [k, v] : ParseForm(req.body)) fields.push_back({k, v});
        res.set_content(nlohmann::json{{"body", req.body},
                                       {"contentType", req.get_header_value("Content-Type")},
                                       {"fields", fields}}
                            .dump(),
                        "application/json");
    });
    server.Get("/__status/([0-9]{3})", [](const Request& req, Response& res) {
        res.status = std::atoi(std::string(req.matches[1]).c_str());
        res.set_header("X-Sim", "status");
        // These statuses carry no body; one would corrupt the next reply on the connection.
        bool bodiless = res.status < 200 || res.status == 204 || res.status == 304;
        if (!bodiless) res.set_content("status " + std::string(req.matches[1]), "text/plain");
    });
    server.Get("/__headers", [](const Request& req, Response& res) {
        nlohmann::json headers = nlohmann::json::object();
        for (const auto& [k, v] : req.headers) headers[k] = v;
        res.set_header("X-Sim-Reply", "one");
        res.set_header("Set-Cookie", "a=1");
        res.set_content(headers.dump(), "application/json");
    });

    server.Get("/__requests", [this](const Request&, Response& res) {
        std::lock_guard lock(m_mutex);
        nlohmann::json list = nlohmann::json::array();
        for (const auto& r : m_requests) list.push_back(r);
        res.set_content(list.dump(), "application/json");
    });
    server.Delete("/__requests", [this](const Request&, Response& res) {
        std::lock_guard lock(m_mutex);
        // The id counter is not reset, so a request still running from before the clearing cannot
        // write its status into a newer entry.
        m_requests.clear();
        res.set_content("[]", "application/json");
    });
    server.Get("/__state", [this](const Request&, Response& res) {
        res.set_content(m_members.State().dump(), "application/json");
    });
    // Serves GET and POST and replies with the resulting state. The lock is held throughout, so
    // m_modes is read directly; calling Modes here would lock the mutex twice.
    auto control = [this](const Request& req, Response& res) {
        std::lock_guard lock(m_mutex);
        if (req.method == "POST") {
            SimModes m = m_modes;
            std::string error;
            // A bad mode list returns before anything is stored, so the other parameters of that
            // call have no effect either.
            if (req.has_param("mode") && !SimModes::Parse(req.get_param_value("mode"), m, error)) {
                res.status = 400;
                res.set_content(nlohmann::json{{"error", error}}.dump(), "application/json");
                return;
            }
            // Exactly "normal" also drops the scope and the version override, but keeps slowMs.
            // This comes before the parameters below, so one call can reset and then set a new
            // scope or version.
            if (req.has_param("mode") && req.get_param_value("mode") == "normal") {
                m.scope.clear();
                m_hasVersionOverride = false;
            }
            if (req.has_param("slowMs")) m.slowMs = std::max(0, std::atoi(req.get_param_value("slowMs").c_str()));
            if (req.has_param("scope")) m.scope = req.get_param_value("scope");
            if (req.has_param("version")) {
                m_versionOverride = req.get_param_value("version");
                m_hasVersionOverride = true;
            }
            m_modes = m;
        }
        nlohmann::json state = m_modes.ToJson();
        if (m_hasVersionOverride) state["version"] = m_versionOverride;
        res.set_content(state.dump(), "application/json");
    };
    server.Get("/__control", control);
    server.Post("/__control", control);

    // Routes are tried in the order they were added, so this catch-all must stay last among the
    // GET routes.
    server.Get("/.*", [this](const Request& req, Response& res) { ServeStatic(req, res); });
}

void OperatorSim::RegisterStream(httplib::Server& server) {
    Prepare(server, "stream");
    server.Get("/videoplayback", [this](const httplib::Request& req, httplib::Response& res) {
        // Only this port checks stream403; the content ports go on serving /videoplayback, so a
        // client can fall back to them.
        if (Modes().stream403) {
            res.status = 403;
            res.set_content("Forbidden", "text/plain");
            return;
        }
        ServeVideoplayback(req, res);
    });
    server.Get("/vi/([^/]+)/([^/]+)", [this](const httplib::Request& req, httplib::Response& res) {
        if (!ServeFixture("invidious/thumbnails/default.jpg", req, res, false)) res.status = 404;
    });
}

}  // namespace ktv::sim
