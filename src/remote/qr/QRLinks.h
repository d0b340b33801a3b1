#pragma once
#include <string>

#include "app/Event.h"

namespace ktv {

// What QR pairing needs of the connection controller. The controller implements it (or a
// QRLinkHooks stands in); it must outlive the QR manager and every shower.
class QRLinks {
public:
    virtual ~QRLinks() = default;

    // This device's own address as dotted-decimal text; "0.0.0.0" when it has none.
    virtual std::string LocalIPAddress() = 0;

    // Fired with the host's address once this instance has joined it as a client.
    virtual Event<std::string>& OnServerIPDetect() = 0;

    // A scanned text, unchanged: the controller joins it as the host address at once. The QR
    // manager subscribes this to its scan event, so the controller must not subscribe itself.
    virtual void IPAddressChanged(const std::string& newAddress) = 0;
};

}  // namespace ktv
