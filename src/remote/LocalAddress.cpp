/*
 * Finds the device's IPv4 address by walking the system's interface list and keeping the first
 * entry that qualifies.
 */
#include "remote/LocalAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "app/Log.h"

namespace ktv {

std::string LocalAddress::LocalIPAddress() {
    ifaddrs* list = nullptr;
    std::string found;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
            // getifaddrs may list an interface without an address, so the null test has to come
            // before the family is read.
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
            if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
            char text[INET_ADDRSTRLEN] = {};
            auto* in = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) found = text;
        }
        // The list belongs to the caller once getifaddrs succeeds. found holds its own copy of the
        // text, so it outlives the list.
        freeifaddrs(list);
    }
    if (found.empty()) {
        // No interface that reaches a network: the platform's "not reachable".
        Debug::LogError("Error. Check internet connection!");
        return "0.0.0.0";
    }
    return found;
}

}  // namespace ktv
