/*
 * Finds a host on the local network or becomes one. Once the catalogue has loaded and the device
 * has an address, it listens on startup_port, then joins the sender of the first datagram or,
 * after kListenSeconds of frame time, hosts and sends out its own address once a second. The
 * receive callback stores the sender in ipAddress, the Decision task sees that it differs from
 * kNoHostAddress and sets autoConnect, and Update then joins. m_listenGeneration tells the current
 * listener from replaced ones, and one udp_client serves listening and broadcasting in turn.
 */
#include "remote/ConnectionManager.h"

#include <regex>

#include "app/Frame.h"
#include "app/Log.h"
#include "queue/PlayerDataManager.h"
#include "remote/BasicNetworkManager.h"
#include "remote/LocalAddress.h"
#include "remote/net/UdpSocket.h"
#include "singing/GameManager.h"

namespace ktv {

namespace {
void Toast(const std::string& text) {
    if (GameManager* gm = GameManager::Instance()) gm->ToastMessage(text);
}
}  // namespace

ConnectionManager::ConnectionManager(Frame& frame, NetIo& io, BasicNetworkManager& networkManager)
    : manager(&networkManager), m_frame(frame), m_io(io) {
    manager->connectionManager = this;
}

ConnectionManager::~ConnectionManager() {
    // Both tasks work on members of this object, so they stop before the socket and the members
    // go.
    m_decision.Stop();
    m_broadcaster.Stop();
    if (udp_client) udp_client->Close();
    // Another ConnectionManager may have registered with the same manager since; its pointer must
    // stay.
    if (manager && manager->connectionManager == this) manager->connectionManager = nullptr;
    // An id of 0 means Awake never subscribed, so there is nothing to remove.
    if (GameManager* gm = GameManager::Instance(); gm && m_tvListener) gm->OnTVDetect.Remove(m_tvListener);
}

void ConnectionManager::Awake() {
    if (GameManager* gm = GameManager::Instance())
        m_tvListener = gm->OnTVDetect.Add([this](bool isTV) { ShowReset(isTV); });
}

void ConnectionManager::Start() {
    if (GameManager* gm = GameManager::Instance(); gm && gm->isTV()) ResetButton.SetActive(true);
}

std::string ConnectionManager::LocalIPAddress() {
    return links.localIPAddress ? links.localIPAddress() : LocalAddress::LocalIPAddress();
}

std::string ConnectionManager::IpAddress() const {
    // The return value is copied while the lock is held, so a caller never reads a string that
    // SetIpAddress is changing.
    std::lock_guard lock(m_ipMutex);
    return ipAddress;
}

void ConnectionManager::SetIpAddress(const std::string& address) {
    std::lock_guard lock(m_ipMutex);
    ipAddress = address;
}

void ConnectionManager::Update() {
    GameManager* gm = GameManager::Instance();
    if (gm && gm->CatalogueLoadCompleted) {
        gm->versionCover.SetActive(false);
        // The update check starts once, not on every frame spent waiting for an address.
        if (!m_updateCheckStarted) {
            m_updateCheckStarted = true;
            if (links.startUpdateCheck) links.startUpdateCheck();
        }
        // While there is no address, CatalogueLoadCompleted stays true and this block runs again
        // next frame; clearing it starts discovery once per completed load.
        if (LocalIPAddress() != kNoNetworkAddress) {
            ClientListenBroadcast();
            gm->CatalogueLoadCompleted = false;
        }
    }
    if (autoConnect) {
        Toast("自動連線本地伺服器");
        Join();
        autoConnect = false;
    }
}

void ConnectionManager::ClientListenBroadcast() {
    // A second listener would leave the first open; close it and its decision first.
    m_decision.Stop();
    if (udp_client) udp_client->Close();
    // The callback below keeps this number by value. If the first listener got 1 and a second call
    // made it 2, a late datagram for the first compares 1 with 2 and is dropped.
    uint64_t generation = ++m_listenGeneration;
    udp_client = std::make_unique<UdpSocket>(m_io);
    // A failed bind is only logged. Decision still starts, so if no address arrives the device
    // ends up hosting.
    if (auto error = udp_client->Bind("0.0.0.0", startup_port, true))
        Debug::LogError("Discovery socket on port " + std::to_string(startup_port) + ": " + *error);
    udp_client->ReceiveOnce([this, generation](const UdpDatagram& datagram) {
        // A receive that completes after its listener has been replaced changes nothing.
        if (generation != m_listenGeneration) return;
        Debug::Log("開始監聽");
        remote_endAddress = datagram.senderAddress;
        remote_endPort = datagram.senderPort;
        // The address to join is the datagram's sender, not its payload. Storing it is what ends
        // Decision's wait.
        SetIpAddress(datagram.senderAddress);
        Debug::Log("Server: " + datagram.senderAddress);
    });
    m_decision = m_frame.Start(Decision(), "ClientListenBroadcast");
}

Task ConnectionManager::Decision() {
    double timer = 0;
    for (;;) {
        co_await NextFrame{};
        // kNoHostAddress doubles as the mark for "nobody heard yet".
        if (IpAddress() == kNoHostAddress) {
            // The wait is a sum of frame times: at 0.02 seconds a frame it takes about 250 frames
            // to reach five seconds.
            timer += m_frame.DeltaTime();
            if (timer >= kListenSeconds) {
                // Raised before hosting, so a receive that completes late can no longer overwrite
                // the address or the remote endpoint.
                ++m_listenGeneration;
                if (udp_client) udp_client->Close();
                Toast("未發現其他主機端，已啟動本地伺服器");
                Host();
                co_return;
            }
        } else {
            autoConnect = true;
            co_return;
        }
    }
}

void ConnectionManager::Host() {
    // With a server or client already active nothing changes, so a repeated call starts no second
    // broadcaster.
    if (manager->IsServerActive() || manager->IsClientActive()) return;
    ResetButton.SetActive(true);
    manager->StartHost();
    if (links.showLocalIPQR) links.showLocalIPQR();
    m_broadcaster.Stop();
    m_broadcaster = m_frame.Start(Broadcaster(), "Broadcaster");
    Debug::Log("開啟伺服器");
}

Task ConnectionManager::Broadcaster() {
    // Takes the place of the listening socket; from here on udp_client is the sending one.
    udp_client = std::make_unique<UdpSocket>(m_io);
    if (auto error = udp_client->Open(true)) Debug::LogError("Broadcast socket: " + *error);
    remote_endAddress = broadcastAddress;
    remote_endPort = startup_port;
    // Read once per start: a later change of the local address is not sent until Host starts this
    // task again.
    const std::string payload = LocalIPAddress();
    for (;;) {
        if (!udp_client) co_return;
        // One failed send ends the task; only another Host call brings the broadcasts back.
        if (auto error = udp_client->SendTo(payload, remote_endAddress, remote_endPort)) {
            Debug::Log("udpClientClosed , " + *error);
            co_return;
        }
        co_await Seconds{1};
    }
}

void ConnectionManager::Join() {
    Toast("連線中");
    // Must be set before StartClient, which takes no address itself.
    manager->networkAddress = IpAddress();
    manager->StartClient();
    Debug::Log("加入伺服器");
}

void ConnectionManager::IPAddressChanged(const std::string& newAddress) {
    Debug::Log("IPChanged");
    SetIpAddress(newAddress);
    Join();
}

void ConnectionManager::IPAddressChangedByInput(const std::string& text) {
    // Runs before the checks, so a pending decision cannot host while the entry is handled. A
    // rejected text therefore also leaves the device disconnected.
    Disconnect();
    if (text == LocalIPAddress()) {
        Toast("IP與本地IP衝突，請確認網路設置");
        return;
    }
    static const std::regex pattern(R"(^((25[0-5]|(2[0-4]|1\d|[1-9]|)\d)(\.(?!$)|$)){4}$)");
    if (!std::regex_match(text, pattern)) {
        Toast("IP格式不符");
        return;
    }
    SetIpAddress(text);
    Join();
}

void ConnectionManager::ManualConnect() {
    // Hosting already announces this box; a discovery now would only hear itself.
    if (manager->IsServerActive()) {
        Debug::LogWarning("ManualConnect: this instance hosts; no new discovery");
        return;
    }
    // Must come before the listener starts: an address left from an earlier discovery would make
    // Decision join it on its first check.
    SetIpAddress(kNoHostAddress);
    ClientListenBroadcast();
}

void ConnectionManager::CheckpPatform() {
    GameManager* gm = GameManager::Instance();
    // Only a device known not to be a TV scans; a TV, or a run without a GameManager, goes on to
    // host.
    if (gm && !gm->isTV()) {
        if (links.startScan) links.startScan();
        return;
    }
    Host();
    if (links.popupOnClick) links.popupOnClick();
}

void ConnectionManager::Disconnect() {
    manager->StopHost();
    if (links.showLocalIPQR) links.showLocalIPQR();
    // A pending decision would host on its own later: disconnecting ends it too.
    m_decision.Stop();
    // A receive already under way fails its generation check and cannot bring the address back.
    ++m_listenGeneration;
    if (udp_client) udp_client->Close();
    if (DisconnectButton.activeSelf()) DisconnectButton.SetActive(false);
}

void ConnectionManager::AllReset() {
    Disconnect();
    if (PlayerDataManager* pdm = PlayerDataManager::Instance()) {
        pdm->RemoveAllSongAtList(0);
        pdm->RemoveAllSongAtList(1);
    }
}

void ConnectionManager::ShowReset(bool isTV) { ResetButton.SetActive(isTV); }

void ConnectionManager::OnClientConnectedCallbackMirror() {
    ResetButton.SetActive(false);
    if (GameManager* gm = GameManager::Instance()) gm->controllerButton.SetActive(true);
    ShowDisconnect();
    OnConnected.Invoke();
    // This is the address last stored by discovery or entry, not one read from the connection.
    onServerIPDetect.Invoke(IpAddress());
}

void ConnectionManager::OnClientDisconnectedCallbackMirror() {
    if (GameManager* gm = GameManager::Instance()) gm->controllerButton.SetActive(false);
    DisconnectButton.SetActive(false);
}

}  // namespace ktv
