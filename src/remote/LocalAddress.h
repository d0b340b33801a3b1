#pragma once
#include <string>

namespace ktv {

// This device's address as phones can reach it.
class LocalAddress {
public:
    // The first IPv4 address of an interface that is up and not loopback, as dotted-decimal
    // text. Resolving the host name instead gives 127.0.1.1 on many Linux systems, which no
    // phone can reach. With no such interface: logs "Error. Check internet connection!" and
    // returns "0.0.0.0".
    static std::string LocalIPAddress();
};

}  // namespace ktv
