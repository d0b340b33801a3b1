#include "app/Services.h"

#include <cstdio>
#include <cstdlib>

#include "catalogue/GLCatalogueAssetLoader.h"
#include "catalogue/SongDataManager.h"
#include "devices/SerialProtManager.h"
#include "online/CheckUpdate.h"
#include "online/InvidiousManager.h"
#include "online/InvidiousMediaPlayer.h"
#include "online/WebApiManager.h"
#include "online/WebApiManagerLink.h"
#include "platform/AndroidBridge.h"
#include "platform/KeyStore.h"
#include "platform/PlatformHost.h"
#include "platform/UiModeService.h"
#include "platform/video/AudioMixer.h"
#include "platform/video/VideoPlayer.h"
#include "queue/PlayerDataManager.h"
#include "remote/BasicNetworkManager.h"
#include "remote/ConnectionManager.h"
#include "remote/QRCodeManager.h"
#include "remote/RemotePanel.h"
#include "remote/net/NetIo.h"
#include "singing/GameManager.h"
#include "singing/NoticeManager.h"
#include "singing/SingPanelManager.h"
#include "webremote/WebRemoteServer.h"

namespace ktv {

namespace detail {
void SetCurrentServices(Services* s);
}

Services::Services(Options options)
    : settings(std::move(options.settings)),
      paths(std::move(options.paths)),
      keyStore(std::move(options.keyStore)),
      platformHost(std::move(options.platformHost)),
      uiMode(std::move(options.uiMode)) {
    if (CurrentOrNull()) {
        std::fprintf(stderr, "ktv: a second Services object was created\n");
        std::abort();
    }
    detail::SetCurrentServices(this);
    log.SetEcho(options.echoLog);
    m_loadCatalogue = options.loadCatalogue;
    if (!keyStore) keyStore = MakeDefaultKeyStore(paths);
    if (!platformHost) platformHost = std::make_shared<DesktopPlatformHost>();
    if (!uiMode) uiMode = std::make_shared<DesktopUiModeService>(settings.role);
    songDataManager = std::make_unique<SongDataManager>();
    playerDataManager = std::make_unique<PlayerDataManager>();
    gameManager = std::make_unique<GameManager>();
    detectAndroidTV = std::make_unique<DetectAndroidTV>();
    serialProtManager = std::make_unique<SerialProtManager>(std::move(options.serialPort));
    Options::MediaOutput media;
    if (options.makeMediaOutput) media = options.makeMediaOutput(frame);
    singPanelManager = std::make_unique<SingPanelManager>(frame, focus, std::move(media.player), std::move(media.mixer));
    noticeManager = std::make_unique<NoticeManager>(frame);

    GameManager* gm = gameManager.get();
    gm->singPanel = singPanelManager.get();
    SingPanelManager* sing = singPanelManager.get();
    auto& links = playerDataManager->links;
    links.startSing = [gm](const SongRef& song) { gm->StartSing(song); };
    links.stopSing = [gm] { gm->StopSing(); };
    links.setLoginState = [gm](bool state) { gm->SetLoginState(state); };
    links.toast = [gm](const std::string& text) { gm->ToastMessage(text); };
    links.setQrState = [sing](bool state) { sing->SetQrState(state); };
    webApiManager = std::make_unique<WebApiManager>();
    webApiLink = std::make_unique<WebApiManagerLink>(*webApiManager);
    gm->webApi = webApiLink.get();
    noticeManager->webApi = webApiLink.get();
    WebApiManager* api = webApiManager.get();
    links.pressLogin = [api](const std::string& account, const std::string& password) {
        api->PressLogin(account, password);
    };
    checkUpdate = std::make_unique<CheckUpdate>(focus, std::move(options.androidBridge));
    checkUpdate->links.stackBackEvent = [gm](std::function<void()> action) { gm->StackBackEvent(std::move(action)); };
    checkUpdate->links.popBackEvent = [gm] {
        if (!gm->BackbuttonStack.empty()) gm->BackbuttonStack.pop_back();
    };
    invidiousManager = std::make_unique<InvidiousManager>(focus);
    invidiousMediaPlayer = std::make_unique<InvidiousMediaPlayer>(frame, sing->mediaPlayer);
    invidiousMediaPlayer->InvidiousInstance = invidiousManager.get();
    invidiousMediaPlayer->links.errorOnPlay = [gm](const std::string& exception) { gm->ErrorOnPlay(exception); };
    gm->invidiousMediaPlayer = invidiousMediaPlayer.get();

    m_lanStartup = options.lanStartup;
    netIo = std::make_unique<NetIo>(frame);
    networkManager = std::make_unique<BasicNetworkManager>(*netIo);
    networkManager->port = settings.transportPort;
    connectionManager = std::make_unique<ConnectionManager>(frame, *netIo, *networkManager);
    connectionManager->startup_port = settings.discoveryPort;
    connectionManager->broadcastAddress = settings.broadcastAddress;
    connectionManager->startUpdateCheck = [cu = checkUpdate.get()] { cu->StartCheckUpdate(); };
    remotePanel = std::make_unique<RemotePanel>(frame, focus, sing);
    networkManager->RegisterSceneObject(*remotePanel, RemotePanel::kSceneId);
    playerDataManager->networkManager = networkManager.get();
    gm->singNetwork = networkManager.get();
    qrCodeManager = std::make_unique<QRCodeManager>(*connectionManager, std::move(options.camera));
    connectionManager->showLocalIPQR = [qr = qrCodeManager.get()] { qr->ShowLocalIPQR(); };
    connectionManager->startScan = [qr = qrCodeManager.get()] { qr->StartScan(); };
    if (settings.lanEnabled && settings.webRemoteEnabled && settings.role != "phone")
        webRemote = std::make_unique<WebRemoteServer>(*this);
}

Services::~Services() {
    // Consumers first: lists hold references into the catalogue. The web API's tasks stop
    // before the controllers their replies reach.
    checkUpdate.reset();
    // The network goes first: its handlers reach every controller below.
    webRemote.reset();
    playerDataManager->networkManager = nullptr;
    gameManager->singNetwork = nullptr;
    qrCodeManager.reset();  // subscribed to the connection's events
    connectionManager.reset();
    networkManager.reset();
    remotePanel.reset();
    netIo.reset();
    webApiManager->StopAllCoroutines();
    catalogueLoader.reset();
    // The marquee and the controller leave the singing screen's events before it goes; the
    // player goes with the screen, before the frame it polls on.
    noticeManager.reset();
    gameManager.reset();
    // The controller has left the resolver's event; the resolver leaves the player's events
    // before the singing screen (and its player) goes.
    invidiousMediaPlayer.reset();
    invidiousManager.reset();
    singPanelManager.reset();
    playerDataManager.reset();
    songDataManager.reset();
    detail::SetCurrentServices(nullptr);
}

void Services::Start() {
    if (m_started) return;
    m_started = true;
    // Set-up steps.
    gameManager->Awake();
    singPanelManager->Awake();
    connectionManager->Awake();
    qrCodeManager->Awake();
    frame.AddUpdate([this] { toast.Update(frame.DeltaTime()); });
    frame.AddUpdate([this] { gameManager->Update(); });
    frame.AddUpdate([this] { singPanelManager->Update(); });
    // Start steps.
    gameManager->Start();
    checkUpdate->Start();
    detectAndroidTV->Start();
    serialProtManager->Start();
    playerDataManager->Start();
    noticeManager->Start();
    connectionManager->Start();
    remotePanel->Start();
    qrCodeManager->Start();
    if (m_lanStartup) frame.AddUpdate([this] { connectionManager->Update(); });
    if (m_loadCatalogue) {
        // The box signals the controller (the connection start-up waits for it); the phone's
        // screen set closes its loading page instead.
        if (settings.role == "phone") {
            catalogueLoader = std::make_unique<GLCatalogueAssetLoader>();
        } else {
            catalogueLoader = std::make_unique<CatalogueAssetLoader>();
            catalogueLoader->onLoadCompleted = [gm = gameManager.get()] { gm->CatalogueLoadCompleted = true; };
        }
        catalogueLoader->Start();
    }
}

void Services::OnApplicationPause(bool paused) {
    playerDataManager->OnApplicationPause(paused);
    qrCodeManager->OnApplicationPause(paused);
}

void Services::OnApplicationQuit() {
    connectionManager->Disconnect();
    playerDataManager->OnApplicationQuit();
}

}  // namespace ktv
