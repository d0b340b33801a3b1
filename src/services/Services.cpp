/*
 * Builds the controllers of a run, connects them and drives their start, pause and quit. The
 * constructor creates them in dependency order and joins them by references, plain pointers and
 * callbacks; where two need each other, the later one is handed back to the earlier through a
 * callback. Start then runs the Awake steps, registers the frame updates and runs the Start steps,
 * so each Awake called here is done before the first Start step. The callbacks capture raw
 * pointers, so they are valid only while the controllers behind them live.
 */
#include "services/Services.h"


#include "app/InstanceSlot.h"
#include "catalogue/GLCatalogueAssetLoader.h"
#include "catalogue/SongDataManager.h"
#include "devices/SerialProtManager.h"
#include "online/CheckUpdate.h"
#include "online/invidious/InvidiousManager.h"
#include "online/invidious/InvidiousMediaPlayer.h"
#include "online/member/WebApiManager.h"
#include "online/member/WebApiLinkAdapter.h"
#include "platform/AndroidBridge.h"
#include "platform/KeyStore.h"
#include "platform/PlatformHost.h"
#include "platform/UiModeService.h"
#include "platform/video/AudioMixer.h"
#include "platform/video/VideoPlayer.h"
#include "queue/PlayerDataManager.h"
#include "queue/SaveSystem.h"
#include "remote/BasicNetworkManager.h"
#include "remote/ConnectionManager.h"
#include "remote/qr/QRCodeManager.h"
#include "remote/RemotePanel.h"
#include "remote/net/NetIo.h"
#include "singing/GameManager.h"
#include "singing/NoticeManager.h"
#include "singing/SingPanelManager.h"
#include "webremote/WebRemoteServer.h"
#include "webremote/WebRemoteServer.h"

namespace ktv {

// The base class takes settings and paths out of options, so the body must read the members
// instead of the moved-from fields.
Services::Services(Options options)
    : RunContext(std::move(options.settings), std::move(options.paths)),
      keyStore(std::move(options.keyStore)),
      platformHost(std::move(options.platformHost)),
      uiMode(std::move(options.uiMode)) {
    log.SetEcho(options.echoLog);
    m_loadCatalogue = options.loadCatalogue;
    m_lanStartup = options.lanStartup;
    // The null layers are filled in before the controllers are made, because GameManager and
    // DetectAndroidTV receive theirs by dereferencing these pointers.
    if (!keyStore) keyStore = MakeDefaultKeyStore(paths);
    if (!platformHost) platformHost = std::make_shared<DesktopPlatformHost>();
    if (!uiMode) uiMode = std::make_shared<DesktopUiModeService>(settings.role);
    SaveSystem::SetKeyStore(keyStore);

    // Each global instance is set as soon as its controller exists: the next ones' set-up may reach it.
    songDataManager = std::make_unique<SongDataManager>();
    InstanceSlot<SongDataManager>::current = songDataManager.get();
    playerDataManager = std::make_unique<PlayerDataManager>();
    InstanceSlot<PlayerDataManager>::current = playerDataManager.get();
    serialProtManager = std::make_unique<SerialProtManager>(std::move(options.serialPort));
    InstanceSlot<SerialProtManager>::current = serialProtManager.get();
    Options::MediaOutput media;
    // Without a factory both pointers stay null, and the singing panel is made with neither player
    // nor mixer.
    if (options.makeMediaOutput) media = options.makeMediaOutput(frame);
    singPanelManager = std::make_unique<SingPanelManager>(frame, focus, std::move(media.player), std::move(media.mixer));
    SingPanelManager* sing = singPanelManager.get();
    InstanceSlot<SingPanelManager>::current = sing;
    invidiousManager = std::make_unique<InvidiousManager>(focus);
    // Takes the singing panel's mediaPlayer, so the panel has to exist first.
    invidiousMediaPlayer = std::make_unique<InvidiousMediaPlayer>(frame, sing->mediaPlayer);
    invidiousMediaPlayer->InvidiousInstance = invidiousManager.get();
    gameManager = std::make_unique<GameManager>(*platformHost, focus);
    GameManager* gm = gameManager.get();
    InstanceSlot<GameManager>::current = gm;
    gm->singPanel = sing;
    gm->invidiousMediaPlayer = invidiousMediaPlayer.get();
    invidiousMediaPlayer->links.errorOnPlay = [gm](const std::string& exception) { gm->ErrorOnPlay(exception); };
    detectAndroidTV = std::make_unique<DetectAndroidTV>(*uiMode);
    noticeManager = std::make_unique<NoticeManager>(frame);
    InstanceSlot<NoticeManager>::current = noticeManager.get();

    // The queue controller was made before the controllers it has to call, so it gets them as
    // callbacks once they exist.
    auto& links = playerDataManager->links;
    links.startSing = [gm](const SongRef& song) { gm->StartSing(song); };
    links.stopSing = [gm] { gm->StopSing(); };
    links.setLoginState = [gm](bool state) { gm->SetLoginState(state); };
    links.toast = [gm](const std::string& text) { gm->ToastMessage(text); };
    links.setQrState = [sing](bool state) { sing->SetQrState(state); };
    webApiManager = std::make_unique<WebApiManager>();
    webApiLink = std::make_unique<WebApiLinkAdapter>(*webApiManager);
    gm->webApi = webApiLink.get();
    noticeManager->webApi = webApiLink.get();
    WebApiManager* api = webApiManager.get();
    links.pressLogin = [api](const std::string& account, const std::string& password) {
        api->PressLogin(account, password);
    };

    netIo = std::make_unique<NetIo>(frame);
    remotePanel = std::make_unique<RemotePanel>(frame, focus, sing);
    networkManager = std::make_unique<BasicNetworkManager>(*netIo);
    networkManager->port = settings.transportPort;
    // An empty setting means listening on all IPv4 interfaces.
    networkManager->listenAddress = settings.listenAddress.empty() ? "0.0.0.0" : settings.listenAddress;
    networkManager->SetConnectionBudget(&connectionBudget);
    // The panel is declared before the network manager and so destroyed after it, which keeps the
    // registered object alive as long as the manager.
    networkManager->RegisterSceneObject(*remotePanel, RemotePanel::kSceneId);
    playerDataManager->networkManager = networkManager.get();
    gm->singNetwork = networkManager.get();
    connectionManager = std::make_unique<ConnectionManager>(frame, *netIo, *networkManager);
    connectionManager->startup_port = settings.discoveryPort;
    connectionManager->broadcastAddress = settings.broadcastAddress;
    // The connection manager serves as the QRLinks of the QR manager, which keeps a reference to
    // it. It must therefore be made first and destroyed last, as the member order ensures.
    qrCodeManager = std::make_unique<QRCodeManager>(*connectionManager, std::move(options.camera));
    // The way back from the connection manager to the QR side, possible only now that both exist.
    connectionManager->links.showLocalIPQR = [qr = qrCodeManager.get()] { qr->ShowLocalIPQR(); };
    connectionManager->links.startScan = [qr = qrCodeManager.get()] { qr->StartScan(); };

    checkUpdate = std::make_unique<CheckUpdate>(focus, *platformHost, std::move(options.androidBridge));
    checkUpdate->links.stackBackEvent = [gm](std::function<void()> action) { gm->StackBackEvent(std::move(action)); };
    checkUpdate->links.popBackEvent = [gm] {
        // The check lets a surplus pop pass without effect on an empty stack.
        if (!gm->BackbuttonStack.empty()) gm->BackbuttonStack.pop_back();
    };
    connectionManager->links.startUpdateCheck = [cu = checkUpdate.get()] { cu->StartCheckUpdate(); };

    // Made last because it takes references to many of the controllers above. On a phone, or with
    // either setting off, webRemote stays null, so users of it must test the pointer.
    if (settings.lanEnabled && settings.webRemoteEnabled && settings.role != "phone") {
        webRemote = std::make_unique<WebRemoteServer>(WebRemoteServer::Deps{
            *netIo, settings, connectionBudget, *playerDataManager, *songDataManager, *gameManager, *remotePanel,
            *singPanelManager, *networkManager, *connectionManager, paths.persistentDataPath});
    }
}

Services::~Services() {
    // The controllers below the network keep plain pointers to it: unhook them first.
    playerDataManager->networkManager = nullptr;
    // The network manager is declared after the game and queue controllers and is destroyed before
    // them; without these resets both would hold a dangling pointer during their own teardown.
    gameManager->singNetwork = nullptr;
}

void Services::Start() {
    // A second call would run the set-up steps again and register every frame update twice. The
    // flag is not cleared here, so a run starts only once.
    if (m_started) return;
    m_started = true;
    // Set-up steps.
    gameManager->Awake();
    singPanelManager->Awake();
    connectionManager->Awake();
    // The showers subscribe in this step, ahead of the Start step that shows the address; an image
    // announced earlier would not reach them.
    qrCodeManager->Awake();
    frame.AddUpdate([this] { toast.Update(frame.DeltaTime()); });
    // The remote's arrows and OK move and press the focus; Back stays the controller's.
    frame.AddUpdate([this] { focus.Update(frame.input); });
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
    // With lanStartup off, the connection manager still gets its Awake and Start steps, but its
    // Update is not registered with the frame.
    if (m_lanStartup) frame.AddUpdate([this] { connectionManager->Update(); });
    if (m_loadCatalogue) {
        // The box signals the controller (the connection start-up waits for it); the phone's
        // screen set closes its loading page instead.
        if (settings.role == "phone") {
            catalogueLoader = std::make_unique<GLCatalogueAssetLoader>();
        } else {
            catalogueLoader = std::make_unique<CatalogueAssetLoader>();
            // Set before the loader starts, so that even a load that finishes at once is reported
            // to the game controller.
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
    // The connection is closed while the queue controller has yet to run its own quit step.
    connectionManager->Disconnect();
    playerDataManager->OnApplicationQuit();
}

}  // namespace ktv
