#pragma once
#include <map>
#include <optional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace ktv::sim {

// The member web service's in-memory data: members, phone codes sent, feedback received and
// song request counts. Passwords are kept as the client sends them: SHA-256, lower-case hex.
class MemberStore {
public:
    using Form = std::vector<std::pair<std::string, std::string>>;

    // members.json: [{account, password (plain text), email, username, birthday, gender}];
    // song_counts.json: {"songRequestList": [{id, songID, count}]}. Missing files add nothing.
    bool LoadFixtures(const std::string& dir, std::string& error);
    void AddMember(const std::string& account, const std::string& plainPassword, const std::string& username = {});

    // Handles one form call; the reply is the RtJson envelope.
    nlohmann::json Handle(const Form& form);
    nlohmann::json State() const;

    static std::string Sha256Hex(const std::string& text);

private:
    struct Member {
        std::string id, account, passwordHash, email, username, birthday, submitTime;
        int gender = 0;
    };
    struct Count {
        int id = 0;
        int songID = 0;
        int count = 0;
    };
    static nlohmann::json Reply(bool result, const std::string& message, const std::string& jsonData = {});
    static nlohmann::json MemberJson(const Member& m);

    mutable std::mutex m_mutex;
    std::map<std::string, Member> m_members;
    std::map<std::string, std::string> m_phoneCodes;
    std::vector<std::string> m_feedback;
    std::vector<Count> m_counts;
    int m_nextMemberId = 1;
};

}  // namespace ktv::sim
