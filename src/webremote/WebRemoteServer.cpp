/*
 * Lets browsers act as remote controls: it serves the page's files over HTTP and exchanges JSON
 * messages over WebSocket. Tick, called after each network poll, starts and stops the server,
 * drops browsers that do not pair in time and pushes changed state to the paired ones. OnText
 * takes the other direction: it meters the sender, parses the command, demands the pairing token
 * first and passes the rest to Handle, which acts on the queue, the catalogue or the player. Each
 * entry in m_conns holds a place in the connection budget, returned when the entry goes.
 */
#include "webremote/WebRemoteServer.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/ConnectionBudget.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "catalogue/SongDataManager.h"
#include "online/web/SortItemPicture.h"
#include "online/member/WebApiManager.h"
#include "platform/AtomicFile.h"
#include "platform/video/VideoPlayer.h"
#include "queue/PlayerDataManager.h"
#include "remote/BasicNetworkManager.h"
#include "remote/ConnectionManager.h"
#include "remote/RemotePanel.h"
#include "remote/net/NetIo.h"
#include "singing/GameManager.h"
#include "singing/PitchPanel.h"
#include "singing/SingPanelManager.h"
#include "singing/SoundPanel.h"
#include "webremote/WebCommand.h"

namespace ktv {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kTokenFile = "/WebRemote.token";
// Close codes the page tells apart (RFC 6455 private range for ours).
constexpr uint16_t kCloseToken = 4001;
constexpr uint16_t kCloseTryLater = 1013;
constexpr uint16_t kClosePolicy = 1008;
constexpr uint16_t kCloseUnsupported = 1003;

// The singer kinds of the phone's page switcher, after "all singers".
const char* const kSingerKinds[] = {"男歌星", "女歌星", "歐美歌星", "日韓歌星", "團體", "其他"};

// Hashes a file's content for its ETag, so the tag changes with the content and stays the same
// over restarts. The cast to uint8_t keeps bytes above 127 from being sign-extended into the upper
// bits.
uint64_t Fnv1a64(std::string_view text) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : text) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Invalid UTF-8, as a song title might hold, is replaced by U+FFFD; the default handler would
// throw here.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

json SongJson(const SongData& s) {
    json j = {{"id", s.id.str()}, {"title", s.title.str()}, {"singer", s.singer.str()}};
    if (s.isYoutube) j["yt"] = true;
    return j;
}

// Cuts one page out of a list: offset 50 and count 50 on 70 songs give entries 50 to 69. An offset
// past the end gives an empty array, and a null entry uses up its position without being sent.
json SongsJson(const std::vector<SongRef>& list, size_t offset, size_t count) {
    json out = json::array();
    for (size_t i = offset; i < list.size() && i < offset + count; ++i)
        if (list[i]) out.push_back(SongJson(*list[i]));
    return out;
}

json ListJson(const std::vector<SongRef>& list) {
    json out = json::array();
    for (auto& s : list)
        if (s) out.push_back(SongJson(*s));
    return out;
}

// Empty when the link cannot be read; FindWebRoot then gives up on the folders near the program.
std::string ExeDir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

// The type goes out together with nosniff, so browsers do not guess: a script or style sheet with
// an extension not listed here would be refused by the page.
const char* ContentType(const std::string& name) {
    auto ends = [&](const char* ext) { return name.size() >= std::strlen(ext) && name.ends_with(ext); };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    if (ends(".json") || ends(".webmanifest")) return "application/json";
    if (ends(".ico")) return "image/x-icon";
    return "application/octet-stream";
}

}  // namespace

// The list handler just sets a flag, so several changes between two ticks go out as one push.
WebRemoteServer::WebRemoteServer(Deps deps, std::string webRoot) : m_d(deps), m_webRoot(std::move(webRoot)) {
    m_afterPoll = m_d.io.afterPoll.Add([this] { Tick(); });
    m_listAdjust = m_d.queue.OnListAdjust.Add([this] { m_listsDirty = true; });
}

// Both handlers capture this, so they are removed before the object goes. StopServing then returns
// the budget places still held.
WebRemoteServer::~WebRemoteServer() {
    m_d.io.afterPoll.Remove(m_afterPoll);
    m_d.queue.OnListAdjust.Remove(m_listAdjust);
    StopServing();
}

// KTV_WEB_DIR decides alone when it is set: without an index.html there the result is empty and no
// other folder is tried. Otherwise web beside the program comes first, then share/ktv/web in each
// folder upwards, so a program in /opt/ktv/bin finds /opt/ktv/share/ktv/web on the second step.
std::string WebRemoteServer::FindWebRoot() {
    auto holds = [](const fs::path& dir) {
        std::error_code ec;
        return fs::is_regular_file(dir / "index.html", ec);
    };
    if (const char* env = std::getenv("KTV_WEB_DIR"); env && *env) return holds(env) ? std::string(env) : std::string();
    std::string exe = ExeDir();
    if (exe.empty()) return {};
    if (holds(fs::path(exe) / "web")) return (fs::path(exe) / "web").string();
    // share/ktv/web beside or above the program: installed, or in the build tree.
    for (fs::path dir = exe; !dir.empty(); dir = dir.parent_path()) {
        if (holds(dir / "share" / "ktv" / "web")) return fs::weakly_canonical(dir / "share" / "ktv" / "web").string();
        // The root is its own parent, so without this the loop would not end.
        if (dir == dir.root_path()) break;
    }
    return {};
}

// Reuses the stored token so that links already handed out keep working after a restart. A missing
// file, or a first line that is not exactly 32 hex digits, leads to a new token from 16 random
// bytes. An empty result means failure, with the reason in error if the caller passed one.
std::string WebRemoteServer::LoadOrCreateToken(const std::string& dataDir, std::string* error) {
    std::string path = dataDir + kTokenFile;
    auto valid = [](const std::string& t) {
        return t.size() == 32 && std::all_of(t.begin(), t.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    };
    {
        // The inner scope closes the file before it is replaced below.
        std::ifstream in(path);
        std::string t;
        if (in && std::getline(in, t) && valid(t)) return t;
    }
    unsigned char raw[16];
    if (RAND_bytes(raw, sizeof raw) != 1) {
        if (error) *error = "no random source for the pairing token";
        return {};
    }
    static const char* hex = "0123456789abcdef";
    std::string token;
    for (unsigned char b : raw) {
        // High half first: byte 0xa7 becomes "a7".
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    std::error_code ec;
    // The result is not checked here, because a folder that could not be made shows up as a failed
    // Replace.
    fs::create_directories(dataDir, ec);
    std::string line = token + "\n";
    std::string why;
    // Mode 0600 lets only the owner read the token.
    if (!AtomicFile::Replace(path, std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()), 0600, &why)) {
        if (error) *error = "cannot keep the pairing token in " + path + ": " + why;
        return {};
    }
    return token;
}

// Reads the top level of the web folder into memory, leaving out dot files and subfolders.
// Requests are answered from this map and not from the disk, so a changed file shows up after the
// next StartServing. Without an index.html the load counts as failed.
bool WebRemoteServer::LoadFiles() {
    m_files.clear();
    std::error_code ec;
    for (auto& entry : fs::directory_iterator(m_webRoot, ec)) {
        if (!entry.is_regular_file(ec)) continue;
        std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream body;
        body << in.rdbuf();
        File f;
        f.body = body.str();
        f.type = ContentType(name);
        // Two quotes, 16 hex digits and the terminator take 19 of the 24 bytes.
        char tag[24];
        std::snprintf(tag, sizeof tag, "\"%016llx\"", static_cast<unsigned long long>(Fnv1a64(f.body)));
        f.etag = tag;
        m_files["/" + name] = std::move(f);
    }
    return m_files.count("/index.html") > 0;
}

// Runs after each poll, so it compares with the last values sent and pushes just the differences.
// m_failedOnce keeps a failed start from being repeated and logged on each poll.
void WebRemoteServer::Tick() {
    bool host = m_d.settings.role != "phone" && m_d.network.IsServerActive();
    if (host && !m_transport && !m_failedOnce) StartServing();
    if (!host && m_transport) StopServing();
    if (!m_transport || m_conns.empty()) return;

    auto now = Clock::now();
    // Browsers that have not shown the token in time.
    for (auto it = m_conns.begin(); it != m_conns.end();) {
        Id id = it->first;
        bool late = !it->second.authed && now - it->second.opened > limits.helloTimeout;
        // Refuse erases the entry, so the iterator has to move on first.
        ++it;
        if (late) Refuse(id, kCloseToken, "no pairing code");
    }
    // The current song is compared separately, so a new one is pushed even if no list event
    // announced it.
    if (m_d.queue.nowData != m_lastNow) m_listsDirty = true;
    if (m_listsDirty) {
        m_listsDirty = false;
        m_lastNow = m_d.queue.nowData;
        PushToAll(ListsMessage());
    }
    UIStateData ui = m_d.sing.GetNowUIState();
    if (!(ui == m_lastUi)) {
        m_lastUi = ui;
        PushToAll(UiMessage());
    }
    // The bar's position and the clock the page shows, at most four times a second.
    bool playing = m_d.queue.nowData && m_d.sing.mediaPlayer.HasMedia();
    float progress = m_d.queue.nowData ? m_d.sing.videoProgressBar.fill : 0.0f;
    // -1 stands for no running media, so starting or ending playback also counts as a change.
    int64_t second = playing ? static_cast<int64_t>(m_d.sing.mediaPlayer.GetCurrentTime()) : -1;
    bool moved = std::fabs(progress - m_lastProgress) >= 0.001f || second != m_lastSecond;
    // The last values are stored only on a push, so a change held back by the 250 ms limit is
    // still seen as one on a later tick.
    if (moved && now - m_lastProgressPush >= std::chrono::milliseconds(250)) {
        m_lastProgress = progress;
        m_lastSecond = second;
        m_lastProgressPush = now;
        json p = {{"event", "progress"}, {"value", progress}};
        if (playing) {
            p["time"] = second;
            // A live stream, or a medium whose length is not known yet, sends no duration.
            double duration = m_d.sing.mediaPlayer.IsLive() ? 0 : m_d.sing.mediaPlayer.GetSeekableTimeRange().duration;
            if (duration > 0) p["duration"] = static_cast<int64_t>(duration);
        }
        PushToAll(p);
    }
}

// Builds up in order: page files, token, then the listening socket. Any failure logs its reason
// and sets m_failedOnce, leaving m_transport null.
void WebRemoteServer::StartServing() {
    if (m_webRoot.empty()) m_webRoot = FindWebRoot();
    std::string error;
    if (m_webRoot.empty() || !LoadFiles()) {
        Debug::LogError("Web remote: no page to serve (set KTV_WEB_DIR or install web/ beside the program)");
        m_failedOnce = true;
        return;
    }
    m_token = LoadOrCreateToken(m_d.dataDir, &error);
    if (m_token.empty()) {
        Debug::LogError("Web remote: " + error);
        m_failedOnce = true;
        return;
    }
    m_transport = std::make_unique<WebSocketTransport>(m_d.io.Context());
    WebSocketTransport::Limits tl;
    tl.maxMessageBytes = limits.maxMessageBytes;
    WebSocketTransport::Handlers h;
    h.http = [this](const WebSocketTransport::HttpRequest& r) { return OnHttp(r); };
    h.open = [this](Id id, const std::string& remote) { OnOpen(id, remote); };
    h.text = [this](Id id, const std::string& text) { OnText(id, text); };
    h.binary = [this](Id id) { Refuse(id, kCloseUnsupported, "text messages only"); };
    h.close = [this](Id id) { OnClose(id); };
    // A portOverride other than 0 wins over the configured port.
    uint16_t port = portOverride ? portOverride : m_d.settings.webRemotePort;
    error = m_transport->Listen(m_d.settings.listenAddress, port, tl, std::move(h));
    if (!error.empty()) {
        Debug::LogError("Web remote: " + error);
        // A non-null m_transport is what Tick takes for a running server, so a failed one must not
        // stay.
        m_transport.reset();
        m_failedOnce = true;
        return;
    }
    m_listsDirty = true;
    Debug::Log("Web remote listening on port " + std::to_string(m_transport->Port()));
}

// Places are returned and the map emptied before the transport stops. If Stop reports connections
// as closed, OnClose finds no entry and does not return a place twice.
void WebRemoteServer::StopServing() {
    if (!m_transport) return;
    for (auto& [id, c] : m_conns)
        if (c.holdsPlace) m_d.budget.Release();
    m_conns.clear();
    m_transport->Stop();
    m_transport.reset();
    Debug::Log("Web remote stopped");
}

std::string WebRemoteServer::PairingUrl() const {
    if (!Serving()) return {};
    std::string address = m_d.settings.listenAddress;
    if (address.empty() || address == "0.0.0.0") address = m_d.connection.LocalIPAddress();
    return "http://" + address + ":" + std::to_string(m_transport->Port()) + "/#" + m_token;
}

// Serves the loaded files by exact path. "no-cache" lets the browser keep a copy but makes it ask
// again each time, and the ETag turns an unchanged file into a short 304.
WebSocketTransport::HttpResponse WebRemoteServer::OnHttp(const WebSocketTransport::HttpRequest& r) {
    WebSocketTransport::HttpResponse out;
    out.headers = {{"Cache-Control", "no-cache"}, {"X-Content-Type-Options", "nosniff"},
                   {"Referrer-Policy", "no-referrer"}};
    if (r.method != "GET" && r.method != "HEAD") {
        out.status = 405;
        out.headers.push_back({"Allow", "GET, HEAD"});
        return out;
    }
    // Cuts query and fragment, so "/app.js?v=2" finds "/app.js". With neither present, the find
    // gives npos and substr keeps the whole text.
    std::string path = r.resource.substr(0, r.resource.find_first_of("?#"));
    if (path == "/") path = "/index.html";
    auto it = m_files.find(path);
    if (it == m_files.end()) {
        out.status = 404;
        out.headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
        out.body = "not found\n";
        return out;
    }
    const File& f = it->second;
    out.headers.push_back({"Content-Type", f.type});
    out.headers.push_back({"ETag", f.etag});
    // Images may come from any web host, since result entries carry picture addresses on other
    // servers; scripts and styles must come from this one.
    if (path == "/index.html")
        out.headers.push_back({"Content-Security-Policy",
                               "default-src 'self'; img-src 'self' http: https: data:; connect-src 'self' ws: wss:; "
                               "style-src 'self'; script-src 'self'"});
    // Just an exact match gives a 304; any other value gets the whole file.
    if (r.ifNoneMatch == f.etag) {
        out.status = 304;
        return out;
    }
    out.status = 200;
    // HEAD gets the same status and headers, with the body left empty.
    if (r.method == "GET") out.body = f.body;
    return out;
}

// A new connection starts with full allowances and its hello timer running. One that finds no
// budget place is closed without entering m_conns, so its later OnClose has nothing to release.
void WebRemoteServer::OnOpen(Id id, const std::string& remote) {
    Conn c;
    c.opened = c.refilled = Clock::now();
    c.messages = limits.messageBurst;
    c.queries = limits.queryBurst;
    c.remote = remote;
    if (!m_d.budget.TryAcquire()) {
        Debug::LogWarning("Web remote: browser " + remote + " refused: the box's connection limit is reached");
        m_transport->Close(id, kCloseTryLater, "connection limit");
        return;
    }
    c.holdsPlace = true;
    m_conns.emplace(id, std::move(c));
}

void WebRemoteServer::OnClose(Id id) {
    auto it = m_conns.find(id);
    // Expected after Refuse, which has already erased the entry and returned its place.
    if (it == m_conns.end()) return;
    if (it->second.holdsPlace) m_d.budget.Release();
    if (it->second.authed) Debug::Log("Web remote: browser " + it->second.remote + " left");
    m_conns.erase(it);
}

// Forgets the connection before closing it, so the place is returned once. Any Conn reference or
// iterator to this id is invalid afterwards, and callers must stop using theirs.
void WebRemoteServer::Refuse(Id id, uint16_t code, const std::string& reason) {
    auto it = m_conns.find(id);
    if (it != m_conns.end()) {
        if (it->second.holdsPlace) m_d.budget.Release();
        m_conns.erase(it);
    }
    m_transport->Close(id, code, reason);
}

// May close and erase the connection when too much unsent data has piled up. A caller that goes on
// with the same id has to look it up again.
void WebRemoteServer::SendJson(Id id, const json& message) {
    if (!m_transport->Send(id, Dump(message))) return;
    if (m_transport->Buffered(id) > limits.maxBufferedBytes) {
        Debug::LogWarning("Web remote: a browser that does not read its messages is closed");
        Refuse(id, kClosePolicy, "not reading");
    }
}

void WebRemoteServer::PushToAll(const json& message) {
    std::string text = Dump(message);
    // Slow browsers are collected first because Refuse erases from m_conns, which the loop is
    // still walking.
    std::vector<Id> slow;
    for (auto& [id, c] : m_conns) {
        if (!c.authed) continue;
        m_transport->Send(id, text);
        if (m_transport->Buffered(id) > limits.maxBufferedBytes) slow.push_back(id);
    }
    for (Id id : slow) Refuse(id, kClosePolicy, "not reading");
}

// Sequence number and operation are added when known, so the page can tell which request failed.
void WebRemoteServer::Error(Id id, const std::optional<int64_t>& seq, const std::string& op, const std::string& code,
                            const std::string& text) {
    json out = {{"event", "error"}, {"code", code}, {"text", text}};
    if (seq) out["seq"] = *seq;
    if (!op.empty()) out["op"] = op;
    SendJson(id, out);
}

// Each browser has two allowances that refill with time up to a burst limit: one for all messages,
// one for catalogue queries. At a rate of 10 per second, half a second adds 5. The message is
// charged before parsing, so malformed ones cost as much as good ones.
void WebRemoteServer::OnText(Id id, const std::string& text) {
    auto it = m_conns.find(id);
    if (it == m_conns.end()) return;
    Conn& c = it->second;
    auto now = Clock::now();
    double dt = std::chrono::duration<double>(now - c.refilled).count();
    c.refilled = now;
    c.messages = std::min(limits.messageBurst, c.messages + dt * limits.messagesPerSecond);
    c.queries = std::min(limits.queryBurst, c.queries + dt * limits.queriesPerSecond);
    if (c.messages < 1) {
        Debug::LogWarning("Web remote: browser " + c.remote + " closed: too many messages");
        Refuse(id, kClosePolicy, "too many messages");
        return;
    }
    c.messages -= 1;

    WebCommandResult parsed = ParseWebCommand(text);
    const WebCommand* command = std::get_if<WebCommand>(&parsed);
    if (!c.authed) {
        // Nothing is answered before the token: a first message that is not the greeting
        // with this box's token closes the connection.
        bool ok = command && command->op == WebCommand::Op::Hello && !m_token.empty() &&
                  command->text.size() == m_token.size() &&
                  CRYPTO_memcmp(command->text.data(), m_token.data(), m_token.size()) == 0;
        if (!ok) {
            Debug::LogWarning("Web remote: browser " + c.remote + " refused: wrong or missing pairing code");
            Refuse(id, kCloseToken, "pairing code refused");
            return;
        }
        c.authed = true;
        Debug::Log("Web remote: browser " + c.remote + " joined");
        SendJson(id, Welcome());
        // The send before may have closed this browser for not reading, hence the lookup before
        // each further message.
        if (m_conns.count(id)) SendJson(id, ListsMessage());
        if (m_conns.count(id)) SendJson(id, UiMessage());
        return;
    }
    // Parse errors are explained to paired browsers only; the branch above has already closed the
    // others.
    if (!command) {
        const auto& e = std::get<WebCommandError>(parsed);
        Error(id, e.seq, e.name, e.code, e.text);
        return;
    }
    Handle(id, c, *command);
}

json WebRemoteServer::Welcome() const {
    json kinds = json::array();
    for (const char* k : kSingerKinds) kinds.push_back(k);
    return {{"event", "welcome"}, {"singerKinds", kinds}, {"pitchMin", PitchPanel::kMin}, {"pitchMax", PitchPanel::kMax}};
}

json WebRemoteServer::ListsMessage() const {
    const PlayerDataManager& q = m_d.queue;
    // The played list grows all evening; the page shows its latest entries.
    constexpr size_t kPlayedShown = 200;
    // With 250 songs played, from is 50. The page adds playedOffset to its own row number, because
    // Remove checks its index against the full list.
    size_t from = q.playedSongList.size() > kPlayedShown ? q.playedSongList.size() - kPlayedShown : 0;
    std::vector<SongRef> played(q.playedSongList.begin() + static_cast<std::ptrdiff_t>(from), q.playedSongList.end());
    return {{"event", "lists"},
            {"wait", ListJson(q.waitSongList)},
            {"played", ListJson(played)},
            {"playedOffset", from},
            {"fav", ListJson(q.favoriteSongList)},
            {"now", q.nowData ? SongJson(*q.nowData) : json(nullptr)}};
}

json WebRemoteServer::UiMessage() const {
    UIStateData d = m_d.sing.GetNowUIState();
    return {{"event", "ui"},
            {"soundState", d.soundState},
            {"playState", d.playState},
            {"pitch", d.pitch},
            {"volume", d.soundVolume}};
}

// Carries out one command of a paired browser and answers it once: either fail sends an error and
// the method returns, or reply goes out at the end. The reply starts as a plain "ok", which
// queries turn into a "result". The parser has already checked field types and ranges, so the
// casts below rely on it.
void WebRemoteServer::Handle(Id id, Conn& c, const WebCommand& cmd) {
    using Op = WebCommand::Op;
    json reply = {{"event", "ok"}, {"op", cmd.name}};
    if (cmd.seq) reply["seq"] = *cmd.seq;
    auto fail = [&](const char* code, const char* text) { Error(id, cmd.seq, cmd.name, code, text); };
    SongDataManager& cat = m_d.catalogue;
    PlayerDataManager& q = m_d.queue;

    auto songResult = [&](const std::vector<SongRef>& list) {
        reply["event"] = "result";
        // The total covers the whole list, not this page, so the browser can tell whether to ask
        // for a further offset.
        reply["total"] = list.size();
        reply["offset"] = cmd.offset;
        reply["songs"] = SongsJson(list, cmd.offset, limits.pageSize);
    };
    auto sortResult = [&](const std::vector<SortData>& list) {
        reply["event"] = "result";
        std::string cdn = m_d.settings.cdnHost.empty() ? std::string() : SortItemPicture::CdnDirectPath(m_d.settings);
        // Before the web API manager exists, the default image address from the settings serves
        // instead.
        std::string images = WebApiManager::Instance() ? WebApiManager::Instance()->serverImageUrl
                                                       : WebApiManager::DefaultServerImageUrl(m_d.settings);
        json entries = json::array();
        for (size_t i = cmd.offset; i < list.size() && i < cmd.offset + limits.pageSize; ++i) {
            const SortData& e = list[i];
            json j = {{"value", e.targetValue.str()}, {"type", static_cast<int>(e.sortType)}};
            auto address = SortItemPicture::PictureAddress(e, cdn, images);
            // A singer's picture needs the content host; without one the page draws its initial.
            if (address.load && !address.url.empty() && (e.sortType != SortType::Singer || !cdn.empty()))
                j["pic"] = address.url;
            entries.push_back(std::move(j));
        }
        reply["total"] = list.size();
        reply["offset"] = cmd.offset;
        reply["entries"] = std::move(entries);
    };
    bool query = cmd.op == Op::Search || cmd.op == Op::List || cmd.op == Op::Singers || cmd.op == Op::SingerSongs ||
                 cmd.op == Op::Categories || cmd.op == Op::CategorySongs;
    if (query) {
        // Too many queries get a "busy" answer and the connection stays open, unlike too many
        // messages, which close it.
        if (c.queries < 1) return fail("busy", "操作太頻繁，請稍候再試");
        c.queries -= 1;
    }
    SongRef song;
    // Looked up ahead of the switch, so these three cases can use song without a null check.
    if (cmd.op == Op::Add || cmd.op == Op::Sing || cmd.op == Op::Fav) {
        song = cat.GetSongDataFromAsset(cmd.text);
        if (!song) return fail("no-song", "找不到這首歌");
    }
    // A list entry named by position and id: the page's copy may be behind the box's.
    auto listEntry = [&](const std::vector<SongRef>& list) -> SongRef {
        size_t i = static_cast<size_t>(cmd.index);
        // If the page names row 2 with one id and the box's row 2 now holds another song, nothing
        // matches and the guest is told to try again, instead of the wrong song being moved or
        // deleted.
        if (i >= list.size() || !list[i] || list[i]->id != cmd.text) return nullptr;
        return list[i];
    };

    switch (cmd.op) {
        case Op::Hello: return fail("bad-op", "已經配對");
        case Op::Ping: reply["event"] = "pong"; break;
        case Op::Search:
            if (cmd.kind == "initials") songResult(cat.GetSongDataWithSearch(cmd.text));
            else if (cmd.kind == "text") songResult(cat.GetSongDataWithFullSearch(cmd.text));
            else sortResult(cat.GetSortDataWithSearch(cmd.text));
            break;
        case Op::List:
            if (cmd.kind == "hot") songResult(cat.GetSongDataOrderByRequestCount());
            else if (cmd.kind == "new") songResult(cat.GetSongDataOrderByAddDate());
            else if (cmd.kind == "newrank") songResult(cat.GetSongDataOrderByAddDateAndCount());
            else songResult(cat.GetAllSong());
            break;
        // An empty singer kind asks for all singers.
        case Op::Singers: sortResult(cmd.text.empty() ? cat.GetSingerData() : cat.GetSingerData(cmd.text)); break;
        case Op::SingerSongs: songResult(cat.GetSorgDataBySort(SortType::Singer, cmd.text)); break;
        case Op::Categories: sortResult(cat.GetSortDatas(static_cast<SortType>(cmd.number))); break;
        case Op::CategorySongs: songResult(cat.GetSorgDataBySort(static_cast<SortType>(cmd.number), cmd.text)); break;
        case Op::Add:
            q.AddSongToWaitList(song);
            reply["text"] = "點歌成功：" + song->title.str();
            break;
        case Op::Sing:
            m_d.game.StartSing(song);
            reply["text"] = "頂歌成功：" + song->title.str();
            break;
        case Op::Fav: {
            // Read before the toggle, which changes the answer; it decides whether the text says
            // added or removed.
            bool had = q.CheckInFavList(*song);
            q.AddSongToFavList(song);  // a toggle, as the phone's heart
            reply["text"] = (had ? "已移出最愛：" : "已加入最愛：") + song->title.str();
            break;
        }
        case Op::Top: {
            // A SongRef of its own and not a reference into the list, so the title can still be
            // read after the list has changed.
            SongRef entry = listEntry(q.waitSongList);
            if (!entry) return fail("stale", "清單已變更，請再試一次");
            q.MoveSongToTop(static_cast<int32_t>(cmd.index));
            reply["text"] = "已移到最前：" + entry->title.str();
            break;
        }
        case Op::Remove: {
            const auto& list = cmd.number == kWaitList     ? q.waitSongList
                               : cmd.number == kPlayedList ? q.playedSongList
                                                           : q.favoriteSongList;
            SongRef entry = listEntry(list);
            if (!entry) return fail("stale", "清單已變更，請再試一次");
            q.RemoveSongInList(entry, static_cast<int32_t>(cmd.number));
            reply["text"] = "已刪除：" + entry->title.str();
            break;
        }
        case Op::Play:
        // The panel takes 1 for pause and 0 for play.
        case Op::Pause: m_d.panel.SwitchSongPlayStateServerRPC(cmd.op == Op::Pause ? 1 : 0); break;
        case Op::Sound: m_d.panel.SwitchSoundStateServerRPC(static_cast<int32_t>(cmd.number)); break;
        case Op::Pitch: m_d.panel.AdjustPitchServerRpc(static_cast<float>(cmd.number)); break;
        case Op::Volume:
            // A volume of 0 from the page is raised to the sound panel's minimum.
            m_d.panel.AdjustSoundServerRpc(std::max(static_cast<float>(cmd.value), SoundPanel::kMinValue));
            break;
        case Op::Seek:
            // Without a current song there is no position to set, so the guest gets an error.
            if (!q.nowData) return fail("not-playing", "目前沒有播放中的歌曲");
            m_d.network.SetProgressServerRpc(static_cast<float>(cmd.value));
            break;
        case Op::Replay: m_d.panel.PressReplay(); break;
        case Op::Skip: m_d.panel.PressStopSing(); break;
    }
    // The answer goes to the sender alone; the changed lists and sound state reach all paired
    // browsers through Tick.
    SendJson(id, reply);
}

}  // namespace ktv
