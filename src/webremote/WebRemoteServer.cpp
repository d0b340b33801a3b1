#include "webremote/WebRemoteServer.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/ConnectionBudget.h"
#include "app/Log.h"
#include "app/Services.h"
#include "app/Settings.h"
#include "catalogue/SongDataManager.h"
#include "online/SortItemPicture.h"
#include "online/WebApiManager.h"
#include "platform/AtomicFile.h"
#include "queue/PlayerDataManager.h"
#include "remote/BasicNetworkManager.h"
#include "remote/ConnectionManager.h"
#include "remote/RemotePanel.h"
#include "remote/net/NetIo.h"
#include "singing/GameManager.h"
#include "singing/PitchPanel.h"
#include "singing/SingPanelManager.h"
#include "singing/SoundPanel.h"
#include "platform/video/VideoPlayer.h"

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
constexpr uint16_t kCloseGoingAway = 1001;

// The singer kinds of the phone's page switcher (Part 1.2), after "all singers".
const char* const kSingerKinds[] = {"男歌星", "女歌星", "歐美歌星", "日韓歌星", "團體", "其他"};

uint64_t Fnv1a64(std::string_view text) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : text) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

json SongJson(const SongData& s) {
    json j = {{"id", s.id.str()}, {"title", s.title.str()}, {"singer", s.singer.str()}};
    if (s.isYoutube) j["yt"] = true;
    return j;
}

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

std::string ExeDir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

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

// A string field of at most max bytes, or none.
const std::string* Text(const json& in, const char* key, size_t max) {
    auto it = in.find(key);
    if (it == in.end() || !it->is_string()) return nullptr;
    const std::string& s = it->get_ref<const std::string&>();
    return s.size() <= max ? &s : nullptr;
}
bool Int(const json& in, const char* key, int64_t lo, int64_t hi, int64_t& out) {
    auto it = in.find(key);
    if (it == in.end() || !it->is_number_integer()) return false;
    out = it->get<int64_t>();
    return out >= lo && out <= hi;
}
bool Number(const json& in, const char* key, double lo, double hi, double& out) {
    auto it = in.find(key);
    if (it == in.end() || !it->is_number()) return false;
    out = it->get<double>();
    return std::isfinite(out) && out >= lo && out <= hi;
}

}  // namespace

WebRemoteServer::WebRemoteServer(Services& s)
    : WebRemoteServer(Deps{*s.netIo, s.settings, s.connectionBudget, *s.playerDataManager, *s.songDataManager,
                           *s.gameManager, *s.remotePanel, *s.singPanelManager, *s.networkManager,
                           *s.connectionManager, s.paths.persistentDataPath}) {}

WebRemoteServer::WebRemoteServer(Deps deps, std::string webRoot) : m_d(deps), m_webRoot(std::move(webRoot)) {
    m_afterPoll = m_d.io.afterPoll.Add([this] { Tick(); });
    m_listAdjust = m_d.queue.OnListAdjust.Add([this] { m_listsDirty = true; });
}

WebRemoteServer::~WebRemoteServer() {
    m_d.io.afterPoll.Remove(m_afterPoll);
    m_d.queue.OnListAdjust.Remove(m_listAdjust);
    StopServing();
}

std::string WebRemoteServer::FindWebRoot() {
    auto holds = [](const fs::path& dir) {
        std::error_code ec;
        return fs::is_regular_file(dir / "index.html", ec);
    };
    if (const char* env = std::getenv("KTV_WEB_DIR"); env && *env) return holds(env) ? std::string(env) : std::string();
    std::string exe = ExeDir();
    if (exe.empty()) return {};
    for (const char* rel : {"web", "../share/ktv/web", "../web"}) {
        fs::path p = fs::path(exe) / rel;
        if (holds(p)) return fs::weakly_canonical(p).string();
    }
    return {};
}

std::string WebRemoteServer::LoadOrCreateToken(const std::string& dataDir, std::string* error) {
    std::string path = dataDir + kTokenFile;
    auto valid = [](const std::string& t) {
        return t.size() == 32 && std::all_of(t.begin(), t.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    };
    {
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
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    std::error_code ec;
    fs::create_directories(dataDir, ec);
    std::string line = token + "\n";
    std::string why;
    if (!AtomicFile::Replace(path, std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()), 0600, &why)) {
        if (error) *error = "cannot keep the pairing token in " + path + ": " + why;
        return {};
    }
    return token;
}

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
        char tag[24];
        std::snprintf(tag, sizeof tag, "\"%016llx\"", static_cast<unsigned long long>(Fnv1a64(f.body)));
        f.etag = tag;
        m_files["/" + name] = std::move(f);
    }
    return m_files.count("/index.html") > 0;
}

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
        ++it;
        if (late) Refuse(id, kCloseToken, "no pairing code");
    }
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
    int64_t second = playing ? static_cast<int64_t>(m_d.sing.mediaPlayer.GetCurrentTime()) : -1;
    bool moved = std::fabs(progress - m_lastProgress) >= 0.001f || second != m_lastSecond;
    if (moved && now - m_lastProgressPush >= std::chrono::milliseconds(250)) {
        m_lastProgress = progress;
        m_lastSecond = second;
        m_lastProgressPush = now;
        json p = {{"event", "progress"}, {"value", progress}};
        if (playing) {
            p["time"] = second;
            double duration = m_d.sing.mediaPlayer.IsLive() ? 0 : m_d.sing.mediaPlayer.GetSeekableTimeRange().duration;
            if (duration > 0) p["duration"] = static_cast<int64_t>(duration);
        }
        PushToAll(p);
    }
}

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
    uint16_t port = portOverride ? portOverride : m_d.settings.webRemotePort;
    error = m_transport->Listen(m_d.settings.listenAddress, port, tl, std::move(h));
    if (!error.empty()) {
        Debug::LogError("Web remote: " + error);
        m_transport.reset();
        m_failedOnce = true;
        return;
    }
    m_listsDirty = true;
    Debug::Log("Web remote listening on port " + std::to_string(m_transport->Port()));
}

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

WebSocketTransport::HttpResponse WebRemoteServer::OnHttp(const WebSocketTransport::HttpRequest& r) {
    WebSocketTransport::HttpResponse out;
    out.headers = {{"Cache-Control", "no-cache"}, {"X-Content-Type-Options", "nosniff"},
                   {"Referrer-Policy", "no-referrer"}};
    if (r.method != "GET" && r.method != "HEAD") {
        out.status = 405;
        out.headers.push_back({"Allow", "GET, HEAD"});
        return out;
    }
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
    if (path == "/index.html")
        out.headers.push_back({"Content-Security-Policy",
                               "default-src 'self'; img-src 'self' http: https: data:; connect-src 'self' ws: wss:; "
                               "style-src 'self'; script-src 'self'"});
    if (r.ifNoneMatch == f.etag) {
        out.status = 304;
        return out;
    }
    out.status = 200;
    if (r.method == "GET") out.body = f.body;
    return out;
}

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
    if (it == m_conns.end()) return;
    if (it->second.holdsPlace) m_d.budget.Release();
    if (it->second.authed) Debug::Log("Web remote: browser " + it->second.remote + " left");
    m_conns.erase(it);
}

void WebRemoteServer::Refuse(Id id, uint16_t code, const std::string& reason) {
    auto it = m_conns.find(id);
    if (it != m_conns.end()) {
        if (it->second.holdsPlace) m_d.budget.Release();
        m_conns.erase(it);
    }
    m_transport->Close(id, code, reason);
}

void WebRemoteServer::SendJson(Id id, const json& message) {
    if (!m_transport->Send(id, Dump(message))) return;
    if (m_transport->Buffered(id) > limits.maxBufferedBytes) {
        Debug::LogWarning("Web remote: a browser that does not read its messages is closed");
        Refuse(id, kClosePolicy, "not reading");
    }
}

void WebRemoteServer::PushToAll(const json& message) {
    std::string text = Dump(message);
    std::vector<Id> slow;
    for (auto& [id, c] : m_conns) {
        if (!c.authed) continue;
        m_transport->Send(id, text);
        if (m_transport->Buffered(id) > limits.maxBufferedBytes) slow.push_back(id);
    }
    for (Id id : slow) Refuse(id, kClosePolicy, "not reading");
}

void WebRemoteServer::Error(Id id, const json& in, const std::string& code, const std::string& text) {
    json out = {{"event", "error"}, {"code", code}, {"text", text}};
    if (in.is_object()) {
        if (auto it = in.find("seq"); it != in.end() && it->is_number_integer()) out["seq"] = *it;
        if (auto op = Text(in, "op", 32)) out["op"] = *op;
    }
    SendJson(id, out);
}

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

    json in = json::parse(text, nullptr, false);
    if (!c.authed) {
        // Nothing is answered before the token: a first message that is not the greeting
        // with this box's token closes the connection.
        const std::string* token = in.is_object() && Text(in, "op", 16) && *Text(in, "op", 16) == "hello"
                                       ? Text(in, "token", 64)
                                       : nullptr;
        bool ok = token && !m_token.empty() && token->size() == m_token.size() &&
                  CRYPTO_memcmp(token->data(), m_token.data(), m_token.size()) == 0;
        if (!ok) {
            Debug::LogWarning("Web remote: browser " + c.remote + " refused: wrong or missing pairing code");
            Refuse(id, kCloseToken, "pairing code refused");
            return;
        }
        c.authed = true;
        Debug::Log("Web remote: browser " + c.remote + " joined");
        SendJson(id, Welcome());
        if (m_conns.count(id)) SendJson(id, ListsMessage());
        if (m_conns.count(id)) SendJson(id, UiMessage());
        return;
    }
    if (in.is_discarded() || !in.is_object()) {
        Error(id, in, "bad-json", "訊息格式錯誤");
        return;
    }
    const std::string* op = Text(in, "op", 32);
    if (!op) {
        Error(id, in, "bad-op", "缺少操作名稱");
        return;
    }
    Handle(id, c, in);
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

void WebRemoteServer::Handle(Id id, Conn& c, const json& in) {
    const std::string op = in["op"].get<std::string>();
    json reply = {{"event", "ok"}, {"op", op}};
    if (auto it = in.find("seq"); it != in.end() && it->is_number_integer()) reply["seq"] = *it;
    SongDataManager& cat = m_d.catalogue;
    PlayerDataManager& q = m_d.queue;

    auto songResult = [&](const std::vector<SongRef>& list) {
        int64_t offset = 0;
        if (in.contains("offset") && !Int(in, "offset", 0, 1 << 30, offset)) offset = 0;
        reply["event"] = "result";
        reply["total"] = list.size();
        reply["offset"] = offset;
        reply["songs"] = SongsJson(list, static_cast<size_t>(offset), limits.pageSize);
    };
    auto sortResult = [&](const std::vector<SortData>& list, bool pictures) {
        reply["event"] = "result";
        json entries = json::array();
        std::string cdn = m_d.settings.cdnHost.empty() ? std::string() : SortItemPicture::CdnDirectPath(m_d.settings);
        std::string images = WebApiManager::Instance() ? WebApiManager::Instance()->serverImageUrl
                                                       : WebApiManager::DefaultServerImageUrl(m_d.settings);
        for (auto& e : list) {
            json j = {{"value", e.targetValue.str()}, {"type", static_cast<int>(e.sortType)}};
            if (pictures) {
                auto address = SortItemPicture::PictureAddress(e, cdn, images);
                bool usable = address.load && !address.url.empty() &&
                              (e.sortType != SortType::Singer || !cdn.empty());
                if (usable) j["pic"] = address.url;
            }
            entries.push_back(std::move(j));
        }
        reply["total"] = entries.size();
        reply["entries"] = std::move(entries);
    };
    auto isQuery = op == "search" || op == "list" || op == "singers" || op == "singerSongs" || op == "categories" ||
                   op == "categorySongs";
    if (isQuery) {
        if (c.queries < 1) {
            Error(id, in, "busy", "操作太頻繁，請稍候再試");
            return;
        }
        c.queries -= 1;
    }
    auto catalogueSong = [&](SongRef& out) {
        const std::string* songId = Text(in, "id", 128);
        if (!songId) {
            Error(id, in, "missing", "缺少歌曲編號");
            return false;
        }
        out = cat.GetSongDataFromAsset(*songId);
        if (!out) {
            Error(id, in, "no-song", "找不到這首歌");
            return false;
        }
        return true;
    };
    // A list entry named by index and id: the page's copy may be behind the box's.
    auto listEntry = [&](const std::vector<SongRef>& list, int64_t& index) -> SongRef {
        const std::string* songId = Text(in, "id", 128);
        auto at = in.find("index");
        if (!songId || at == in.end() || !at->is_number_integer()) {
            Error(id, in, "missing", "缺少歌曲位置");
            return nullptr;
        }
        if (!Int(in, "index", 0, 1 << 30, index)) {
            Error(id, in, "bad-value", "歌曲位置不正確");
            return nullptr;
        }
        if (static_cast<size_t>(index) >= list.size() || !list[static_cast<size_t>(index)] ||
            list[static_cast<size_t>(index)]->id != *songId) {
            Error(id, in, "stale", "清單已變更，請再試一次");
            return nullptr;
        }
        return list[static_cast<size_t>(index)];
    };

    if (op == "ping") {
        reply["event"] = "pong";
    } else if (op == "search") {
        const std::string* mode = Text(in, "mode", 16);
        const std::string* text = Text(in, "text", 64);
        if (!mode || !text) return Error(id, in, "missing", "缺少搜尋內容");
        if (*mode == "initials") songResult(cat.GetSongDataWithSearch(*text));
        else if (*mode == "text") songResult(cat.GetSongDataWithFullSearch(*text));
        else if (*mode == "singer") sortResult(cat.GetSortDataWithSearch(*text), true);
        else return Error(id, in, "bad-value", "不支援的搜尋方式");
    } else if (op == "list") {
        const std::string* kind = Text(in, "kind", 16);
        if (!kind) return Error(id, in, "missing", "缺少清單種類");
        if (*kind == "hot") songResult(cat.GetSongDataOrderByRequestCount());
        else if (*kind == "new") songResult(cat.GetSongDataOrderByAddDate());
        else if (*kind == "newrank") songResult(cat.GetSongDataOrderByAddDateAndCount());
        else if (*kind == "all") songResult(cat.GetAllSong());
        else return Error(id, in, "bad-value", "不支援的清單");
    } else if (op == "singers") {
        const std::string* sex = Text(in, "sex", 64);
        if (!sex) return Error(id, in, "missing", "缺少歌星分類");
        sortResult(sex->empty() ? cat.GetSingerData() : cat.GetSingerData(*sex), true);
    } else if (op == "singerSongs") {
        const std::string* singer = Text(in, "singer", 256);
        if (!singer) return Error(id, in, "missing", "缺少歌星");
        songResult(cat.GetSorgDataBySort(SortType::Singer, *singer));
    } else if (op == "categories") {
        int64_t type = 0;
        if (!Int(in, "type", 1, 4, type)) return Error(id, in, "bad-value", "不支援的分類");
        sortResult(cat.GetSortDatas(static_cast<SortType>(type)), true);
    } else if (op == "categorySongs") {
        int64_t type = 0;
        const std::string* value = Text(in, "value", 256);
        if (!Int(in, "type", 1, 4, type) || !value) return Error(id, in, "bad-value", "不支援的分類");
        songResult(cat.GetSorgDataBySort(static_cast<SortType>(type), *value));
    } else if (op == "add") {
        SongRef s;
        if (!catalogueSong(s)) return;
        q.AddSongToWaitList(s);
        reply["text"] = "點歌成功：" + s->title.str();
    } else if (op == "sing") {
        SongRef s;
        if (!catalogueSong(s)) return;
        m_d.game.StartSing(s);
        reply["text"] = "頂歌成功：" + s->title.str();
    } else if (op == "fav") {
        SongRef s;
        if (!catalogueSong(s)) return;
        bool had = q.CheckInFavList(*s);
        q.AddSongToFavList(s);  // a toggle, as the phone's heart
        reply["text"] = had ? "已移出最愛：" + s->title.str() : "已加入最愛：" + s->title.str();
    } else if (op == "top") {
        int64_t index = 0;
        SongRef s = listEntry(q.waitSongList, index);
        if (!s) return;
        q.MoveSongToTop(static_cast<int32_t>(index));
        reply["text"] = "已移到最前：" + s->title.str();
    } else if (op == "remove") {
        int64_t list = 0, index = 0;
        if (!Int(in, "list", 0, 2, list)) return Error(id, in, "bad-value", "不支援的清單");
        const auto& entries = list == kWaitList ? q.waitSongList : list == kPlayedList ? q.playedSongList : q.favoriteSongList;
        SongRef s = listEntry(entries, index);
        if (!s) return;
        q.RemoveSongInList(s, static_cast<int32_t>(list));
        reply["text"] = "已刪除：" + s->title.str();
    } else if (op == "play" || op == "pause") {
        m_d.panel.SwitchSongPlayStateServerRPC(op == "pause" ? 1 : 0);
    } else if (op == "sound") {
        int64_t v = 0;
        if (!Int(in, "value", 0, 1, v)) return Error(id, in, "bad-value", "數值不正確");
        m_d.panel.SwitchSoundStateServerRPC(static_cast<int32_t>(v));
    } else if (op == "pitch") {
        int64_t v = 0;
        if (!Int(in, "value", static_cast<int64_t>(PitchPanel::kMin), static_cast<int64_t>(PitchPanel::kMax), v))
            return Error(id, in, "bad-value", "數值不正確");
        m_d.panel.AdjustPitchServerRpc(static_cast<float>(v));
    } else if (op == "volume") {
        double v = 0;
        if (!Number(in, "value", 0, 1, v)) return Error(id, in, "bad-value", "數值不正確");
        m_d.panel.AdjustSoundServerRpc(std::max(static_cast<float>(v), SoundPanel::kMinValue));
    } else if (op == "seek") {
        double v = 0;
        if (!Number(in, "value", 0, 1, v)) return Error(id, in, "bad-value", "數值不正確");
        if (!q.nowData) return Error(id, in, "not-playing", "目前沒有播放中的歌曲");
        m_d.network.SetProgressServerRpc(static_cast<float>(v));
    } else if (op == "replay") {
        m_d.panel.PressReplay();
    } else if (op == "skip") {
        m_d.panel.PressStopSing();
    } else {
        return Error(id, in, "unknown-op", "不支援的操作");
    }
    SendJson(id, reply);
}

}  // namespace ktv
