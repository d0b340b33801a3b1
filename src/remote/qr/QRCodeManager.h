#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/Event.h"
#include "app/Frame.h"
#include "app/Task.h"
#include "ui/kit/UiState.h"
#include "remote/qr/CameraFeed.h"
#include "remote/qr/CameraFeedSource.h"
#include "remote/qr/QRBarcodeReader.h"
#include "remote/qr/QRImage.h"
#include "remote/qr/QRLinks.h"

namespace ktv {

class QRCodeShower;

// Makes the QR images of this device's address, runs the camera scanner and reports a scanned
// text. One per application, inside one Services run (it uses that run's frame and toast).
class QRCodeManager {
public:
    static constexpr int kQRSize = 512;
    static constexpr float kScanInterval = 1.5f;  // seconds between decode attempts
    static constexpr float kFirstInterval = 0.5f;
    static constexpr int kDeviceWaitFrames = 300;
    static constexpr int kCameraWidth = 1600;
    static constexpr int kCameraHeight = 900;
    static constexpr int kCameraFps = 30;

    static constexpr const char* kNoPermissionLog = "未取得攝影機權限";
    static constexpr const char* kNoDeviceLog = "找不到攝影機，請檢查";
    static constexpr const char* kNoFeedToast = "未檢測到攝像鏡頭，關閉掃描";
    static constexpr const char* kNoAddress = "0.0.0.0";

    // camera may be null: the device has no camera at all.
    QRCodeManager(QRLinks& links, std::shared_ptr<CameraFeedSource> camera);
    ~QRCodeManager();
    QRCodeManager(const QRCodeManager&) = delete;
    QRCodeManager& operator=(const QRCodeManager&) = delete;
    static QRCodeManager* Instance();

    // Scene steps.
    void Awake();  // subscribes every shower of qRCodes
    void Start();  // hands scanned texts to the connection, shows this device's address, starts updating
    void Update();
    void OnApplicationPause(bool paused);

    void ShowLocalIPQR();
    QRTexture CreateIPQRCode(const std::string& ip);
    void StartScan();
    void DeviceInit();
    void ScanQRCode();
    void CloseScan();

    QRLinks& Links() { return m_links; }
    // Expires when this manager is destroyed, so a shower knows whether to unsubscribe.
    std::weak_ptr<void> LifetimeToken() const { return m_lifetime; }

    // The raw image of the scanner screen that shows the feed, turned as the feed needs.
    struct CameraPreview {
        std::shared_ptr<CameraFeed> texture;
        float scaleY = 1;
        float rotationZ = 0;  // degrees about the view axis
    };

    UiObject ScanPanel;
    CameraPreview cameraTexture;
    std::string text;                          // the last decoded text
    std::shared_ptr<CameraFeed> webCamTexture;
    QRImage data;                              // the last frame taken from the feed, RGBA
    std::unique_ptr<QRBarcodeReader> barcodeReader;
    std::vector<QRCodeShower*> qRCodes;
    Event<QRTexture> OnLocalIPGenerated;
    Event<std::string> OnQRCodeScaned;
    float scaleY = 1;
    int32_t orient = 0;
    bool IsScanning = false;
    float interval = kFirstInterval;

private:
    Task CameraTask();
    void SetPreview();

    QRLinks& m_links;
    std::shared_ptr<CameraFeedSource> m_camera;
    Frame& m_frame;
    TaskHandle m_cameraTask;
    Frame::CallbackId m_update = 0;
    Event<std::string>::Id m_scanToConnection = 0;
    bool m_appPaused = false;
    bool m_resumeFeed = false;
    bool m_previewFailureLogged = false;
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

}  // namespace ktv
