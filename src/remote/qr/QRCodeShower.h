#pragma once
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Event.h"
#include "ui/kit/UiState.h"
#include "remote/qr/QRImage.h"

namespace ktv {

class QRCodeManager;
class QRLinks;

// One place on screen that shows a QR code: this device's own address, or the host's while
// joined, with the device's address beneath it where the place has a label.
class QRCodeShower {
public:
    static constexpr const char* kNoNetworkText = "請先確認網路連線";

    // The label starts with the no-network text, as the scene sets it.
    explicit QRCodeShower(QRCodeManager& manager, bool hasIpShower = true);
    ~QRCodeShower();
    QRCodeShower(const QRCodeShower&) = delete;
    QRCodeShower& operator=(const QRCodeShower&) = delete;

    void Awake();        // shows the placeholder, then SubmitEvent
    void SubmitEvent();  // subscribes to the manager's address images and to joining a host
    void OnEnable();
    void SetLocalQRCode(QRTexture texture);
    void SetLocalIPText();
    void OnLinkToServer(const std::string& serverIP);

    QRTexture rawImage;
    UiObject insteadShow;
    std::optional<std::string> ipShower;  // the label's text; nullopt where there is no label

private:
    QRCodeManager& m_manager;
    QRLinks& m_links;  // outlives every shower; the manager may not
    std::weak_ptr<void> m_managerAlive;
    std::vector<Event<QRTexture>::Id> m_imageSubscriptions;
    std::vector<Event<std::string>::Id> m_serverSubscriptions;
};

}  // namespace ktv
