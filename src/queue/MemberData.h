#pragma once
#include <cstdint>
#include <string>

namespace ktv {

// A member of the operator's service as the login reply carries it.
struct MemberData {
    std::string id;
    std::string account;
    std::string email;
    std::string username;
    std::string birthday;
    int32_t gender = 0;
    std::string submit_time;
};

}  // namespace ktv
