#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

#include "app/Event.h"
#include "catalogue/SongData.h"
#include "singing/UIStateData.h"
#include "webremote/WebSocketTransport.h"

namespace ktv {

class BasicNetworkManager;
class ConnectionBudget;
class ConnectionManager;
class GameManager;
class NetIo;
class PlayerDataManager;
class RemotePanel;
class SingPanelManager;
class SongDataManager;
struct Settings;
struct WebCommand;

// The web remote: the box serves its page and one WebSocket per browser on the LAN, on the
// run's network context (no thread of its own). A browser presents the pairing token first;
// then it runs the catalogue's queries on the box and drives the queue and the singing
// controls through the same host-side operations a native phone's calls reach, and the box
// pushes its lists, controls and progress to every browser as they change.
//
// It serves only while this run hosts as the box; it starts and stops with the hosting.
class WebRemoteServer {
public:
    struct Deps {
        NetIo& io;
        const Settings& settings;
        ConnectionBudget& budget;
        PlayerDataManager& queue;
        SongDataManager& catalogue;
        GameManager& game;
        RemotePanel& panel;
        SingPanelManager& sing;
        BasicNetworkManager& network;
        ConnectionManager& connection;
        std::string dataDir;  // where the token is kept
    };

    // Per-browser limits. A flood or a reader that does not keep up closes the connection.
    struct Limits {
        size_t maxMessageBytes = 4096;
        double messagesPerSecond = 20, messageBurst = 40;
        double queriesPerSecond = 4, queryBurst = 8;  // catalogue queries: a full pass each
        std::chrono::milliseconds helloTimeout{5000};
        size_t maxBufferedBytes = 2 * 1024 * 1024;
        size_t pageSize = 100;  // songs per query reply
    };

    WebRemoteServer(Deps deps, std::string webRoot = {});
    ~WebRemoteServer();
    WebRemoteServer(const WebRemoteServer&) = delete;
    WebRemoteServer& operator=(const WebRemoteServer&) = delete;

    // The address the box's QR code holds: "http://ADDRESS:PORT/#TOKEN"; empty while not serving.
    std::string PairingUrl() const;
    bool Serving() const { return m_transport && m_transport->Listening(); }
    uint16_t Port() const { return Serving() ? m_transport->Port() : 0; }
    size_t Browsers() const { return m_conns.size(); }
    const std::string& WebRoot() const { return m_webRoot; }

    // The folder of the page: $KTV_WEB_DIR, else "web" beside the executable, else
    // ../share/ktv/web or ../web from it. Empty when none holds index.html.
    static std::string FindWebRoot();
    // The token kept in dataDir (made on first use, mode 0600); empty when it cannot be kept.
    static std::string LoadOrCreateToken(const std::string& dataDir, std::string* error);

    Limits limits;
    uint16_t portOverride = 0;  // tests: 0 keeps the settings' port

private:
    struct Conn {
        bool authed = false;
        bool holdsPlace = false;
        std::chrono::steady_clock::time_point opened;
        double messages = 0, queries = 0;  // token buckets
        std::chrono::steady_clock::time_point refilled;
        std::string remote;
    };
    using Id = WebSocketTransport::ConnectionId;

    void Tick();  // after each poll of the network context
    void StartServing();
    void StopServing();
    WebSocketTransport::HttpResponse OnHttp(const WebSocketTransport::HttpRequest& request);
    void OnOpen(Id id, const std::string& remote);
    void OnText(Id id, const std::string& text);
    void OnClose(Id id);
    void Handle(Id id, Conn& conn, const WebCommand& command);
    void Refuse(Id id, uint16_t code, const std::string& reason);
    void SendJson(Id id, const nlohmann::json& message);
    void Error(Id id, const std::optional<int64_t>& seq, const std::string& op, const std::string& code,
               const std::string& text);
    nlohmann::json Welcome() const;
    nlohmann::json ListsMessage() const;
    nlohmann::json UiMessage() const;
    void PushToAll(const nlohmann::json& message);
    bool LoadFiles();

    Deps m_d;
    std::string m_webRoot;
    std::string m_token;
    std::unique_ptr<WebSocketTransport> m_transport;
    std::map<Id, Conn> m_conns;
    struct File {
        std::string body, type, etag;
    };
    std::unordered_map<std::string, File> m_files;
    uint64_t m_afterPoll = 0;
    Event<>::Id m_listAdjust = 0;
    bool m_listsDirty = true;
    SongRef m_lastNow;
    UIStateData m_lastUi;
    float m_lastProgress = -1;
    int64_t m_lastSecond = -1;
    std::chrono::steady_clock::time_point m_lastProgressPush;
    bool m_failedOnce = false;
};

}  // namespace ktv
