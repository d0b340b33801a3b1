#include "remote/qr/QRCodeShower.h"

#include "remote/qr/QRCodeManager.h"
#include "remote/qr/QRCodeWrapper.h"

namespace ktv {

QRCodeShower::QRCodeShower(QRCodeManager& manager, bool hasIpShower)
    : m_manager(manager), m_links(manager.Links()), m_managerAlive(manager.LifetimeToken()) {
    if (hasIpShower) ipShower = kNoNetworkText;
}

QRCodeShower::~QRCodeShower() {
    for (auto id : m_serverSubscriptions) m_links.OnServerIPDetect().Remove(id);
    if (m_managerAlive.expired()) return;
    for (auto id : m_imageSubscriptions) m_manager.OnLocalIPGenerated.Remove(id);
}

void QRCodeShower::Awake() {
    insteadShow.SetActive(true);
    SubmitEvent();
}

void QRCodeShower::SubmitEvent() {
    // A shower listed by the manager that also wakes itself subscribes twice; both handlers
    // give the same result when run twice.
    m_imageSubscriptions.push_back(m_manager.OnLocalIPGenerated.Add([this](QRTexture t) { SetLocalQRCode(std::move(t)); }));
    m_serverSubscriptions.push_back(
        m_links.OnServerIPDetect().Add([this](const std::string& ip) { OnLinkToServer(ip); }));
}

void QRCodeShower::OnEnable() {
    if (insteadShow.activeSelf() && rawImage) insteadShow.SetActive(false);
}

void QRCodeShower::SetLocalQRCode(QRTexture texture) {
    if (!texture) return;
    rawImage = std::move(texture);
    insteadShow.SetActive(false);
    SetLocalIPText();
}

void QRCodeShower::SetLocalIPText() {
    if (!ipShower) return;
    const std::string address = m_links.LocalIPAddress();
    *ipShower = address == QRCodeManager::kNoAddress ? std::string(kNoNetworkText) : address;
}

void QRCodeShower::OnLinkToServer(const std::string& serverIP) {
    // A text too long for a QR code leaves the current image (the wrapper has logged why).
    // The manager's CreateIPQRCode, without needing the manager (a shower may outlive it).
    QRTexture texture = QRCodeWrapper::GenerateQRCode(serverIP, QRCodeManager::kQRSize, QRCodeManager::kQRSize);
    if (!texture) return;
    rawImage = std::move(texture);
    insteadShow.SetActive(false);
}

}  // namespace ktv
