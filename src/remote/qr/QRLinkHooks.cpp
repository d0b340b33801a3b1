/*
 * Calls the matching hook when it is set; without one it answers with the no-address text or logs
 * a warning.
 */
#include "remote/qr/QRLinkHooks.h"

#include "app/Log.h"

namespace ktv {

std::string QRLinkHooks::LocalIPAddress() { return localIPAddress ? localIPAddress() : std::string("0.0.0.0"); }

void QRLinkHooks::IPAddressChanged(const std::string& newAddress) {
    if (ipAddressChanged) {
        ipAddressChanged(newAddress);
        return;
    }
    Debug::LogWarning("No connection controller: scanned address not joined: " + newAddress);
}

}  // namespace ktv
