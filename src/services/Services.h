#pragma once
#include <functional>
#include <memory>

#include "app/ConnectionBudget.h"
#include "ui/kit/FocusModel.h"
#include "app/RunContext.h"

namespace ktv {

class SongDataManager;
class CatalogueAssetLoader;
class PlayerDataManager;
class GameManager;
class DetectAndroidTV;
class KeyStore;
class PlatformHost;
class UiModeService;
class SerialPort;
class SerialProtManager;
class VideoPlayer;
class AudioMixer;
class SingPanelManager;
class NoticeManager;
class WebApiManager;
class WebApiLink;
class CheckUpdate;
class InvidiousManager;
class InvidiousMediaPlayer;
class AndroidBridge;
class NetIo;
class BasicNetworkManager;
class ConnectionManager;
class RemotePanel;
class QRCodeManager;
class CameraFeedSource;
class WebRemoteServer;
class WebRemoteServer;

// The composition root: owns every controller of one run, wires them and backs their global
// instances. The app, each tool run and each test build their own; only one exists at a time.
class Services : public RunContext {
public:
    struct Options {
        Settings settings;
        Paths paths;
        bool echoLog = false;
        bool loadCatalogue = true;  // start the catalogue asset load in Start()
        // Platform layers; null means the Linux desktop implementation.
        std::shared_ptr<KeyStore> keyStore;
        std::shared_ptr<PlatformHost> platformHost;
        std::shared_ptr<UiModeService> uiMode;
        // The relay's serial port; null means the termios port of the serial_port setting.
        std::shared_ptr<SerialPort> serialPort;
        // The package installer; null means the desktop's (none).
        std::shared_ptr<AndroidBridge> androidBridge;
        // Makes the singing screen's video player and its audio mixer on the run's frame
        // (MpvVideoPlayer is both). Unset: the run has none, and opening a song is refused
        // with a log line (tools and tests that never play).
        struct MediaOutput {
            std::shared_ptr<VideoPlayer> player;
            std::shared_ptr<AudioMixer> mixer;
        };
        std::function<MediaOutput(Frame&)> makeMediaOutput;
        // Run the connection start-up (listen for a host, then join or host) once the
        // catalogue has loaded. Off for runs that must not touch the network unasked.
        bool lanStartup = false;
        // The phone's camera for QR pairing; null means the device has none (a scan then
        // closes with its toast). The screens bring the Qt camera; tools pass an image feed.
        std::shared_ptr<CameraFeedSource> camera;
    };

    explicit Services(Options options);
    ~Services();
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;


    // The scene's start: every controller's set-up step, then every start step.
    void Start();
    // Platform application events.
    void OnApplicationPause(bool paused);
    void OnApplicationQuit();

    // Members in dependency order: each one is made after, and goes before, everything it
    // uses, so the reverse order of destruction is the teardown.
    FocusModel focus;  // outlives every control
    ConnectionBudget connectionBudget{settings.maxConnections};  // shared by every server of the run

    std::shared_ptr<KeyStore> keyStore;
    std::shared_ptr<PlatformHost> platformHost;
    std::shared_ptr<UiModeService> uiMode;

    std::unique_ptr<SongDataManager> songDataManager;
    std::unique_ptr<PlayerDataManager> playerDataManager;
    std::unique_ptr<SerialProtManager> serialProtManager;
    std::unique_ptr<SingPanelManager> singPanelManager;  // owns the singing screen's player
    // Online videos: the search screen's controller and the stream resolver playback uses.
    std::unique_ptr<InvidiousManager> invidiousManager;
    std::unique_ptr<InvidiousMediaPlayer> invidiousMediaPlayer;
    std::unique_ptr<GameManager> gameManager;  // subscribed to the player and the resolver
    std::unique_ptr<DetectAndroidTV> detectAndroidTV;
    std::unique_ptr<NoticeManager> noticeManager;  // subscribed to the singing screen
    std::unique_ptr<WebApiManager> webApiManager;  // its tasks end before the controllers they reach
    std::unique_ptr<WebApiLink> webApiLink;        // playback's and the marquee's view of it
    std::unique_ptr<CatalogueAssetLoader> catalogueLoader;  // the box's or the phone's variant
    // LAN remote control: the network's context, the remote panel, the manager, discovery.
    std::unique_ptr<NetIo> netIo;
    std::unique_ptr<RemotePanel> remotePanel;  // registered with the network manager
    std::unique_ptr<BasicNetworkManager> networkManager;
    std::unique_ptr<ConnectionManager> connectionManager;
    std::unique_ptr<QRCodeManager> qrCodeManager;  // this device's address as a QR code, the scanner
    std::unique_ptr<CheckUpdate> checkUpdate;
    // The browsers' remote (its PairingUrl() is what the box's QR code shows); null on a phone
    // and when the LAN or the web remote is off. It serves only while this run hosts.
    std::unique_ptr<WebRemoteServer> webRemote;

private:
    bool m_loadCatalogue = true;
    bool m_lanStartup = false;
    bool m_started = false;
};

}  // namespace ktv
