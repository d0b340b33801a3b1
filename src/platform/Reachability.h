#pragma once
#include <memory>
#include <string>
#include <vector>

namespace ktv {

// What the platform knows of the device's network: whether any link could reach the internet,
// its own host name and what that resolves to, and a local IPv4 address. Tests fake it to
// stand for "no network" without touching the machine's interfaces.
class Reachability {
public:
    virtual ~Reachability() = default;

    // True when some non-loopback interface is up with an address (mobile data or local
    // network alike): the platform's "reachable by any means".
    virtual bool InternetReachable() = 0;
    virtual std::string HostName() = 0;
    struct HostAddresses {
        bool ok = false;  // false: the lookup itself failed (error says why)
        std::vector<std::string> addresses;
        std::string error;
    };
    // What the name resolves to, as address texts. Blocking.
    virtual HostAddresses ResolveHostName(const std::string& hostName) = 0;
    // The first IPv4 address of an interface that is up and not loopback; "0.0.0.0" when none.
    virtual std::string LocalIPv4() = 0;
};

// The Linux implementation (getifaddrs, gethostname, getaddrinfo).
std::shared_ptr<Reachability> MakeDefaultReachability();

}  // namespace ktv
