/*
 * Keeps members, phone codes, feedback and song request counts in memory and answers form requests
 * about them. LoadFixtures and AddMember seed the store, hashing plain passwords on the way in;
 * Handle then picks an action by the form's api field, and State returns a snapshot of everything
 * held except password hashes. Requests must carry the password already hashed the way Sha256Hex
 * does it, because Handle stores and compares that text as it arrives. The shared containers and
 * the id counter are used under m_mutex, and changes are not written back to the fixture files.
 */
#include "MemberStore.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <fstream>
#include <sstream>

namespace ktv::sim {

namespace {

// The first field of that name wins if the form repeats it. A missing field reads as empty, so
// callers that test for empty cover both cases.
std::string Field(const MemberStore::Form& form, const std::string& name) {
    for (const auto& [k, v] : form)
        if (k == name) return v;
    return {};
}

bool HasField(const MemberStore::Form& form, const std::string& name) {
    return std::any_of(form.begin(), form.end(), [&](const auto& f) { return f.first == name; });
}

std::string Now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    // localtime_r fills our own tm; plain localtime shares one buffer between threads. The result
    // is local time in the same layout as the submit_time default in LoadFixtures.
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Accepts the Chinese word, the lower-case English word or the digit. Anything else, including a
// missing field, gives 0.
int GenderOf(const std::string& text) {
    if (text == "男" || text == "male" || text == "1") return 1;
    if (text == "女" || text == "female" || text == "2") return 2;
    return 0;
}

std::optional<int> ParseInt(const std::string& s) {
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be a number that fits an int, so "12a", "" and "99999999999" all give
    // nullopt.
    if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// A file that can't be opened is not an error: the result is true with present false, and out is
// untouched. Only content that doesn't parse returns false.
bool ReadJsonFile(const std::string& path, nlohmann::json& out, std::string& error, bool& present) {
    std::ifstream in(path, std::ios::binary);
    present = bool(in);
    if (!in) return true;
    std::stringstream ss;
    ss << in.rdbuf();
    // The last argument turns exceptions off; a failed parse gives a discarded value, tested next.
    out = nlohmann::json::parse(ss.str(), nullptr, false);
    if (out.is_discarded()) {
        error = path + ": not valid JSON";
        return false;
    }
    return true;
}

}  // namespace

std::string MemberStore::Sha256Hex(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        // Two digits per byte, high half first: 0xAF becomes "af", and the full digest 64
        // lower-case characters. The case matters because login compares the text exactly.
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
    }
    return out;
}

// Both fixture files are optional. Entries are added as they are checked, so those ahead of a bad
// one stay in the store when this returns false.
bool MemberStore::LoadFixtures(const std::string& dir, std::string& error) {
    nlohmann::json members, counts;
    bool present = false;
    if (!ReadJsonFile(dir + "/members.json", members, error, present)) return false;
    if (present) {
        if (!members.is_array()) {
            error = dir + "/members.json: expected an array of members";
            return false;
        }
        for (const auto& m : members) {
            // is_object comes first because value() throws on anything else. A missing key yields
            // null, which is not a string, so one test covers both an absent and a mistyped field.
            if (!m.is_object() || !m.value("account", nlohmann::json()).is_string() ||
                !m.value("password", nlohmann::json()).is_string()) {
                error = dir + "/members.json: every member needs a string account and password";
                return false;
            }
            // The lock is taken for each entry, so the files are read and parsed without holding
            // it.
            std::lock_guard lock(m_mutex);
            Member member;
            member.id = std::to_string(m_nextMemberId++);
            member.account = m["account"];
            member.passwordHash = Sha256Hex(m["password"]);
            member.email = m.value("email", "");
            member.username = m.value("username", "");
            member.birthday = m.value("birthday", "");
            member.gender = m.value("gender", 0);
            member.submitTime = m.value("submit_time", "2024-01-01 00:00:00");
            // A repeated account replaces the earlier entry and still uses up a new id.
            m_members[member.account] = member;
        }
    }
    if (!ReadJsonFile(dir + "/song_counts.json", counts, error, present)) return false;
    if (present) {
        const auto& list = counts.value("songRequestList", nlohmann::json::array());
        for (const auto& c : list) {
            if (!c.is_object() || !c.value("songID", nlohmann::json()).is_number_integer()) {
                error = dir + "/song_counts.json: every entry needs an integer songID";
                return false;
            }
            std::lock_guard lock(m_mutex);
            // An entry without its own id gets its position in the list, counting from 1.
            m_counts.push_back({c.value("id", static_cast<int>(m_counts.size()) + 1), c["songID"].get<int>(),
                                c.value("count", 0)});
        }
    }
    return true;
}

// Replaces an existing member of the same account, unlike the submit request, which refuses one.
// An empty username falls back to the account.
void MemberStore::AddMember(const std::string& account, const std::string& plainPassword, const std::string& username) {
    std::lock_guard lock(m_mutex);
    Member m;
    m.id = std::to_string(m_nextMemberId++);
    m.account = account;
    m.passwordHash = Sha256Hex(plainPassword);
    m.username = username.empty() ? account : username;
    m.submitTime = Now();
    m_members[account] = m;
}

// jsonData is a string that itself contains JSON, so callers pass dump() output and the client has
// to parse a second time.
nlohmann::json MemberStore::Reply(bool result, const std::string& message, const std::string& jsonData) {
    return {{"result", result}, {"jsonData", jsonData}, {"message", message}};
}

// Leaves out passwordHash, which keeps it out of both the login reply and State.
nlohmann::json MemberStore::MemberJson(const Member& m) {
    return {{"id", m.id},         {"account", m.account},   {"email", m.email},
            {"username", m.username}, {"birthday", m.birthday}, {"gender", m.gender},
            {"submit_time", m.submitTime}};
}

nlohmann::json MemberStore::Handle(const Form& form) {
    const std::string api = Field(form, "api");
    // Held for the whole request, so the "already registered" test and the insert in submit can't
    // be split by another thread. Nothing called from here may take m_mutex again.
    std::lock_guard lock(m_mutex);
    if (api == "login") {
        auto it = m_members.find(Field(form, "account"));
        // An unknown account and a wrong password get the same reply. The password field is
        // compared with the stored hash as it stands, so a plain password doesn't match.
        if (it == m_members.end() || it->second.passwordHash != Field(form, "password"))
            return Reply(false, "帳號或密碼錯誤");
        return Reply(true, "登入成功", MemberJson(it->second).dump());
    }
    if (api == "submit") {
        const std::string account = Field(form, "account");
        // Only the account and the password are required; the other fields may be empty.
        if (account.empty() || Field(form, "password").empty()) return Reply(false, "資料不完整");
        if (m_members.count(account)) return Reply(false, "此手機號碼已註冊");
        Member m;
        m.id = std::to_string(m_nextMemberId++);
        m.account = account;
        // Not hashed again: a later login matches if the client sends the same hash it registered
        // with.
        m.passwordHash = Field(form, "password");
        m.username = Field(form, "username");
        m.email = Field(form, "email");
        m.birthday = Field(form, "birthday");
        m.gender = GenderOf(Field(form, "gender"));
        m.submitTime = Now();
        m_members[account] = m;
        return Reply(true, "註冊成功");
    }
    if (api == "phoneCode") {
        const std::string account = Field(form, "account");
        const std::string code = Field(form, "targetCode");
        // isdigit is undefined for negative values, hence the unsigned char parameter. Exactly six
        // digits pass: "012345" does, "12345" does not.
        bool sixDigits = code.size() == 6 && std::all_of(code.begin(), code.end(), [](unsigned char c) {
                             return std::isdigit(c);
                         });
        if (account.empty() || !sixDigits) return Reply(false, "手機號碼或驗證碼格式錯誤");
        // The client chooses the code. It is only recorded here, a newer one replacing the last
        // for that account, and can be read through State.
        m_phoneCodes[account] = code;
        return Reply(true, "驗證碼已發送");
    }
    if (api == "feedback") {
        if (!HasField(form, "message") || Field(form, "message").empty()) return Reply(false, "內容不可空白");
        m_feedback.push_back(Field(form, "message"));
        return Reply(true, "感謝您的回饋");
    }
    if (api == "loadAllSongCount") {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& c : m_counts) list.push_back({{"id", c.id}, {"songID", c.songID}, {"count", c.count}});
        return Reply(true, "點播次數已更新", nlohmann::json{{"songRequestList", list}}.dump());
    }
    if (api == "plusSongCount") {
        auto songID = ParseInt(Field(form, "songID"));
        if (!songID) return Reply(false, "歌曲編號錯誤");
        auto it = std::find_if(m_counts.begin(), m_counts.end(), [&](const Count& c) { return c.songID == *songID; });
        // A song not seen before is added with a count of 0 and raised to 1 just below, so its
        // first request replies with count 1. push_back may move the elements, so the iterator is
        // taken again.
        if (it == m_counts.end()) {
            m_counts.push_back({static_cast<int>(m_counts.size()) + 1, *songID, 0});
            it = m_counts.end() - 1;
        }
        ++it->count;
        return Reply(true, "", nlohmann::json{{"id", it->id}, {"songID", it->songID}, {"count", it->count}}.dump());
    }
    return Reply(false, "未知的 api");
}

// Builds a copy under the lock, so the caller can use the result while requests go on. Phone codes
// are included in clear, which lets a test look up the code that was sent.
nlohmann::json MemberStore::State() const {
    std::lock_guard lock(m_mutex);
    nlohmann::json members = nlohmann::json::array();
    for (const auto& [account, m] : m_members) members.push_back(MemberJson(m));
    nlohmann::json counts = nlohmann::json::array();
    for (const auto& c : m_counts) counts.push_back({{"id", c.id}, {"songID", c.songID}, {"count", c.count}});
    return {{"members", members}, {"phoneCodes", m_phoneCodes}, {"feedback", m_feedback}, {"songRequestList", counts}};
}

}  // namespace ktv::sim
