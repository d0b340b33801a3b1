/*
 * Answers network questions with direct Linux calls, holding no state between them, so each call
 * reads the system afresh. The reachability check and the local IPv4 search share one walk over
 * the interfaces that are up and not loopback, each passing a lambda that picks what it needs.
 * Name resolution stands apart: it asks the resolver and turns its list into unique address texts.
 */
#include "platform/Reachability.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace ktv {

namespace {

class LinuxReachability : public Reachability {
public:
    bool InternetReachable() override {
        bool reachable = false;
        ForEachUpInterface([&](const sockaddr* addr) {
            // On Linux the walk also yields link-layer entries, which exist without any IP
            // address, so only the two IP families count.
            if (addr->sa_family == AF_INET || addr->sa_family == AF_INET6) reachable = true;
        });
        return reachable;
    }

    std::string HostName() override {
        char name[256] = {};
        // One byte is held back because a truncated name may come without a terminator; the zeroed
        // last byte then ends the string.
        if (gethostname(name, sizeof name - 1) != 0) return {};
        return name;
    }

    HostAddresses ResolveHostName(const std::string& hostName) override {
        HostAddresses result;
        if (hostName.empty()) {
            result.error = "No host name";
            return result;
        }
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // Naming one socket type keeps the resolver from listing the same address once per type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        if (int rc = getaddrinfo(hostName.c_str(), nullptr, &hints, &list); rc != 0) {
            result.error = "Cannot resolve " + hostName + ": " + gai_strerror(rc);
            return result;
        }
        result.ok = true;
        std::vector<std::string>& out = result.addresses;
        for (addrinfo* ai = list; ai; ai = ai->ai_next) {
            char text[INET6_ADDRSTRLEN] = {};
            const void* where = nullptr;
            if (ai->ai_family == AF_INET) where = &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
            else if (ai->ai_family == AF_INET6) where = &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr;
            // Entries of another family leave where null and are skipped; a repeated address is
            // added once, in the resolver's order.
            if (where && inet_ntop(ai->ai_family, where, text, sizeof text) &&
                std::find(out.begin(), out.end(), text) == out.end())
                out.emplace_back(text);
        }
        freeaddrinfo(list);
        return result;
    }

    std::string LocalIPv4() override {
        std::string found;
        ForEachUpInterface([&](const sockaddr* addr) {
            if (!found.empty() || addr->sa_family != AF_INET) return;
            char text[INET_ADDRSTRLEN] = {};
            if (inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof text))
                found = text;
        });
        return found.empty() ? "0.0.0.0" : found;
    }

private:
    template <typename Fn>
    static void ForEachUpInterface(Fn fn) {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0) return;
        for (ifaddrs* it = list; it; it = it->ifa_next) {
            // An interface without an address has a null ifa_addr, which the callbacks would
            // dereference.
            if (!it->ifa_addr || !(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) continue;
            fn(it->ifa_addr);
        }
        freeifaddrs(list);
    }
};

}  // namespace

std::shared_ptr<Reachability> MakeDefaultReachability() { return std::make_shared<LinuxReachability>(); }

}  // namespace ktv
