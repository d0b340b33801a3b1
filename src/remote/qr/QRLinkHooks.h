#pragma once
#include <functional>
#include <string>

#include "remote/qr/QRLinks.h"

namespace ktv {

// QRLinks made of plain hooks, for runs without a connection controller and for tests.
class QRLinkHooks : public QRLinks {
public:
    std::function<std::string()> localIPAddress;                 // unset: no address ("0.0.0.0")
    std::function<void(const std::string&)> ipAddressChanged;    // unset: the text is logged only
    Event<std::string> onServerIPDetect;

    std::string LocalIPAddress() override;
    Event<std::string>& OnServerIPDetect() override { return onServerIPDetect; }
    void IPAddressChanged(const std::string& newAddress) override;
};

}  // namespace ktv
