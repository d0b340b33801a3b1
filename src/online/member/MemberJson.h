#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/SongRequestData.h"
#include "queue/MemberData.h"

namespace ktv {

// The registration form as the registration screen fills it.
struct SubmitData {
    std::string account;           // mobile number
    std::string verificationCode;  // not filled and never sent
    std::string password;          // as typed; hashed before it is sent
    std::string email;
    std::string username;
    std::string birthday;
    std::string gender;  // the name of the chosen gender option
};

struct SongRequestList {
    std::vector<SongRequestData> songRequestList;
};

// Readers of the records the member web API carries in RtJson::jsonData, by their exact keys.
// A text that is not a JSON object, or a known key holding the wrong type, gives none; missing
// keys keep the record's defaults.
struct MemberJson {
    static std::optional<MemberData> ReadMemberData(std::string_view text);
    static std::optional<SongRequestData> ReadSongRequestData(std::string_view text);
    // None when "songRequestList" is missing or not an array. Entries that are not readable
    // records are skipped with a warning line.
    static std::optional<SongRequestList> ReadSongRequestList(std::string_view text);
};

}  // namespace ktv
