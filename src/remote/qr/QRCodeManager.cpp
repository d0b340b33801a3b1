#include "remote/qr/QRCodeManager.h"

#include "app/Log.h"
#include "app/RunContext.h"
#include "remote/qr/QRCodeShower.h"
#include "remote/qr/QRCodeWrapper.h"
#include "singing/GameManager.h"

namespace ktv {

namespace {

QRCodeManager* g_instance = nullptr;

// Frame times are summed in single precision; without a little slack fifteen frames of 0.1 s
// would fall short of 1.5 s.
constexpr float kIntervalSlack = 1e-4f;

void Toast(const std::string& text) {
    if (GameManager* gm = GameManager::Instance()) {
        gm->ToastMessage(text);
    } else {
        RunContext::Current().toast.Show(text);
    }
}

}  // namespace

QRCodeManager::QRCodeManager(QRLinks& links, std::shared_ptr<CameraFeedSource> camera)
    : m_links(links), m_camera(std::move(camera)), m_frame(RunContext::Current().frame) {
    if (!g_instance) g_instance = this;
}

QRCodeManager::~QRCodeManager() {
    m_cameraTask.Stop();
    if (m_update) m_frame.Remove(m_update);
    if (webCamTexture) webCamTexture->Stop();
    if (g_instance == this) g_instance = nullptr;
}

QRCodeManager* QRCodeManager::Instance() { return g_instance; }

void QRCodeManager::Awake() {
    for (QRCodeShower* shower : qRCodes)
        if (shower) shower->SubmitEvent();
}

void QRCodeManager::Start() {
    if (!m_scanToConnection)
        m_scanToConnection = OnQRCodeScaned.Add([this](const std::string& scanned) { m_links.IPAddressChanged(scanned); });
    if (!m_update) m_update = m_frame.AddUpdate([this] { Update(); });
    ShowLocalIPQR();
}

void QRCodeManager::ShowLocalIPQR() {
    const std::string address = m_links.LocalIPAddress();
    if (address == kNoAddress) return;
    if (QRTexture texture = CreateIPQRCode(address)) OnLocalIPGenerated.Invoke(texture);
}

QRTexture QRCodeManager::CreateIPQRCode(const std::string& ip) { return QRCodeWrapper::GenerateQRCode(ip, kQRSize, kQRSize); }

void QRCodeManager::StartScan() {
    IsScanning = false;
    m_previewFailureLogged = false;
    ScanPanel.SetActive(true);
    DeviceInit();
    IsScanning = true;
}

void QRCodeManager::DeviceInit() {
    // One camera task at a time: a second one would open a second feed.
    m_cameraTask.Stop();
    m_cameraTask = m_frame.Start(CameraTask(), "QRCodeManager camera");
    if (m_camera && !m_camera->HasUserAuthorizedPermission(CameraFeedSource::kCameraPermission))
        m_camera->RequestUserPermission(CameraFeedSource::kCameraPermission);
    barcodeReader = std::make_unique<QRBarcodeReader>();
}

Task QRCodeManager::CameraTask() {
    if (!m_camera) {
        Debug::LogError(kNoDeviceLog);
        co_return;
    }
    const bool granted = co_await m_camera->RequestUserAuthorization();
    if (!granted) {
        Debug::LogError(kNoPermissionLog);
        co_return;
    }
    if (webCamTexture) webCamTexture->Stop();
    std::vector<std::string> devices = m_camera->Devices();
    for (int i = 0; devices.empty() && i < kDeviceWaitFrames; ++i) {
        co_await NextFrame{};
        devices = m_camera->Devices();
    }
    if (devices.empty()) {
        Debug::LogError(kNoDeviceLog);
        co_return;
    }
    Debug::Log(devices.front());
    std::shared_ptr<CameraFeed> feed = m_camera->Open(devices.front(), kCameraWidth, kCameraHeight, kCameraFps);
    if (!feed) {
        Debug::LogError("Camera " + devices.front() + " could not be opened");
        co_return;
    }
    webCamTexture = std::move(feed);
    data = QRImage(webCamTexture->Width(), webCamTexture->Height(), QRImage::Format::Rgba);
    cameraTexture.texture = webCamTexture;
    webCamTexture->Play();
}

void QRCodeManager::Update() {
    // The platform runs no frames while the application is paused.
    if (m_appPaused || !IsScanning) return;
    interval += static_cast<float>(m_frame.DeltaTime());
    if (interval + kIntervalSlack >= kScanInterval) {
        interval = 0;
        Debug::Log("Scan");
        ScanQRCode();
    }
    if (IsScanning) SetPreview();
}

void QRCodeManager::SetPreview() {
    if (!webCamTexture) {
        // Not ready until the camera task has opened a feed; said once per scan, not every frame.
        if (!m_previewFailureLogged) Debug::LogWarning("Camera preview not set: no camera feed yet");
        m_previewFailureLogged = true;
        return;
    }
    scaleY = webCamTexture->VideoVerticallyMirrored() ? -1.0f : 1.0f;
    orient = -webCamTexture->VideoRotationAngle();
    cameraTexture.scaleY = scaleY;
    cameraTexture.rotationZ = static_cast<float>(orient);
}

void QRCodeManager::ScanQRCode() {
    if (!webCamTexture || !webCamTexture->IsPlaying()) {
        Toast(kNoFeedToast);
        CloseScan();
        return;
    }
    if (!webCamTexture->GetPixels32(data)) return;  // no frame delivered yet
    if (!barcodeReader) barcodeReader = std::make_unique<QRBarcodeReader>();
    std::optional<std::string> found = barcodeReader->Decode(data);
    if (!found) return;
    Debug::Log(*found);
    text = *found;
    OnQRCodeScaned.Invoke(*found);
    CloseScan();
}

void QRCodeManager::CloseScan() {
    IsScanning = false;
    interval = 0;
    // A camera task still waiting for the user or a device would otherwise open a feed behind
    // the closed scanner.
    m_cameraTask.Stop();
    if (webCamTexture) webCamTexture->Stop();
    ScanPanel.SetActive(false);
}

void QRCodeManager::OnApplicationPause(bool paused) {
    if (paused == m_appPaused) return;  // a repeated notice must not forget the feed was running
    m_appPaused = paused;
    if (!webCamTexture) return;
    if (paused) {
        m_resumeFeed = webCamTexture->IsPlaying();
        if (m_resumeFeed) webCamTexture->Pause();
    } else {
        // Only a feed that was running comes back: a closed scanner keeps its camera off.
        if (m_resumeFeed) webCamTexture->Play();
        m_resumeFeed = false;
    }
}

}  // namespace ktv
