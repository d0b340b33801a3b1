#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/Event.h"
#include "app/Task.h"
#include "ui/kit/UiState.h"
#include "remote/qr/QRLinks.h"

namespace ktv {

class BasicNetworkManager;
class Frame;
class NetIo;
class UdpSocket;

// The calls ConnectionManager makes upward, wired by the composition root; unset ones do nothing.
struct ConnectionManagerLink {
    std::function<void()> showLocalIPQR;   // the QR code of this device's own address
    std::function<void()> startScan;       // the phone's QR scanner
    std::function<void()> startUpdateCheck;
    std::function<void()> popupOnClick;    // folds the connection pop-up away
    std::function<std::string()> localIPAddress;  // unset: LocalAddress::LocalIPAddress
};

// Discovery and the host/join decision: listen five seconds of frames for a host's
// broadcast, join the first sender or host; manual entry, the connection buttons.
class ConnectionManager : public QRLinks {
public:
    static constexpr const char* kNoHostAddress = "127.0.0.1";
    static constexpr const char* kNoNetworkAddress = "0.0.0.0";
    static constexpr double kListenSeconds = 5.0;

    ConnectionManager(Frame& frame, NetIo& io, BasicNetworkManager& manager);
    ~ConnectionManager() override;

    // Where the discovery goes: a setting (loopback in tests, the limited broadcast on a LAN).
    std::string broadcastAddress = "255.255.255.255";

    ConnectionManagerLink links;

    void Awake();
    void Start();
    void Update();  // the start-up step, once per frame

    std::string LocalIPAddress() override;
    Event<std::string>& OnServerIPDetect() override { return onServerIPDetect; }
    void IPAddressChanged(const std::string& newAddress) override;

    void ClientListenBroadcast();
    void Host();
    void Join();
    void IPAddressChangedByInput(const std::string& text);
    void ManualConnect();
    void CheckpPatform();
    void Disconnect();
    void AllReset();
    void ShowReset(bool isTV);
    void ShowDisconnect() { DisconnectButton.SetActive(true); }
    void OnClientConnectedCallbackMirror();
    void OnClientDisconnectedCallbackMirror();

    std::string IpAddress() const;
    void SetIpAddress(const std::string& address);
    bool Listening() const { return m_decision.Running(); }
    bool Broadcasting() const { return m_broadcaster.Running(); }
    const UdpSocket* Socket() const { return udp_client.get(); }

    BasicNetworkManager* manager;
    uint16_t startup_port = 7778;
    Event<> OnConnected;
    Event<std::string> onServerIPDetect;
    UiObject ResetButton{false};
    UiObject DisconnectButton{false};
    bool autoConnect = false;
    std::unique_ptr<UdpSocket> udp_client;
    std::string remote_endAddress;
    uint16_t remote_endPort = 0;

private:
    Task Decision();
    Task Broadcaster();

    Frame& m_frame;
    NetIo& m_io;
    mutable std::mutex m_ipMutex;
    std::string ipAddress = kNoHostAddress;
    uint64_t m_listenGeneration = 0;
    bool m_updateCheckStarted = false;
    Event<bool>::Id m_tvListener = 0;
    TaskHandle m_decision;
    TaskHandle m_broadcaster;
};

}  // namespace ktv
