/*
 * Turns one browser message into a checked WebCommand or an error the page can show.
 * ParseWebCommand parses the JSON, takes the sequence number, looks the operation up in kOps and
 * lets ReadFields pull that operation's fields through the Fields readers. Nothing is kept between
 * calls, and the first problem in the operation or its fields ends the parse. Sequence number and
 * name go into the error early, so that later failures can be matched to their request.
 */
#include "webremote/WebCommand.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "singing/PitchPanel.h"

namespace ktv {

namespace {

using json = nlohmann::json;
using Op = WebCommand::Op;

constexpr size_t kMaxId = 128;
constexpr size_t kMaxSearch = 64;  // a title's initials are shorter; more is no search
constexpr size_t kMaxName = 256;   // singers, category values
// 2^30 fits a signed 32-bit integer, so later casts of offsets and indexes lose nothing.
constexpr int64_t kMaxOffset = 1 << 30;

// Both pointers are set from string literals, so a Bad can be copied and returned without owning
// anything.
struct Bad {
    const char* code;
    const char* text;
};

struct OpInfo {
    const char* name;
    Op op;
};
constexpr OpInfo kOps[] = {
    {"hello", Op::Hello},         {"ping", Op::Ping},           {"search", Op::Search},   {"list", Op::List},
    {"singers", Op::Singers},     {"singerSongs", Op::SingerSongs}, {"categories", Op::Categories},
    {"categorySongs", Op::CategorySongs}, {"add", Op::Add},      {"sing", Op::Sing},       {"fav", Op::Fav},
    {"top", Op::Top},             {"remove", Op::Remove},       {"play", Op::Play},       {"pause", Op::Pause},
    {"sound", Op::Sound},         {"pitch", Op::Pitch},         {"volume", Op::Volume},   {"seek", Op::Seek},
    {"replay", Op::Replay},       {"skip", Op::Skip},
};

// The readers leave the field in out and say what is wrong with it, if anything.
class Fields {
public:
    // Keeps a reference, so the parsed JSON must outlive this object.
    explicit Fields(const json& in) : m_in(in) {}

    std::optional<Bad> Text(const char* key, size_t max, std::string& out, bool mayBeEmpty = true) const {
        auto it = m_in.find(key);
        if (it == m_in.end()) return Bad{"missing", "缺少必要的欄位"};
        if (!it->is_string()) return Bad{"bad-value", "欄位格式錯誤"};
        const std::string& s = it->get_ref<const std::string&>();
        // The size is in UTF-8 bytes: a limit of 64 holds 21 Chinese characters of three bytes
        // each.
        if (s.size() > max || (!mayBeEmpty && s.empty())) return Bad{"bad-value", "欄位內容不正確"};
        out = s;
        return std::nullopt;
    }
    // Both bounds are inclusive, and hi must not be negative because it is cast to unsigned below.
    // A float such as 1.0 is refused.
    std::optional<Bad> Int(const char* key, int64_t lo, int64_t hi, int64_t& out) const {
        auto it = m_in.find(key);
        if (it == m_in.end()) return Bad{"missing", "缺少必要的欄位"};
        if (!it->is_number_integer()) return Bad{"bad-value", "數值不正確"};
        // An unsigned value above the signed range reads as negative: compare it as sent.
        if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(hi)) return Bad{"bad-value", "數值不正確"};
        int64_t v = it->get<int64_t>();
        if (v < lo || v > hi) return Bad{"bad-value", "數值不正確"};
        out = v;
        return std::nullopt;
    }
    // Integers pass here too, so 1 is as good as 1.0.
    std::optional<Bad> Number(const char* key, double lo, double hi, double& out) const {
        auto it = m_in.find(key);
        if (it == m_in.end()) return Bad{"missing", "缺少必要的欄位"};
        if (!it->is_number()) return Bad{"bad-value", "數值不正確"};
        double v = it->get<double>();
        if (!std::isfinite(v) || v < lo || v > hi) return Bad{"bad-value", "數值不正確"};
        out = v;
        return std::nullopt;
    }
    std::optional<Bad> OneOf(const char* key, std::initializer_list<const char*> allowed, std::string& out) const {
        if (auto bad = Text(key, 32, out)) return bad;
        for (const char* a : allowed)
            if (out == a) return std::nullopt;
        return Bad{"bad-value", "不支援的種類"};
    }
    // The one optional field: when it is absent, out keeps its value, which is 0 in a new
    // WebCommand.
    std::optional<Bad> Offset(size_t& out) const {
        if (!m_in.contains("offset")) return std::nullopt;
        int64_t v = 0;
        if (auto bad = Int("offset", 0, kMaxOffset, v)) return bad;
        out = static_cast<size_t>(v);
        return std::nullopt;
    }

private:
    const json& m_in;
};

// Fields are read in turn and the first failure is returned; c may then be partly filled, and the
// caller drops it.
std::optional<Bad> ReadFields(const Fields& f, WebCommand& c) {
    switch (c.op) {
        case Op::Hello: return f.Text("token", 64, c.text);
        case Op::Ping:
        case Op::Play:
        case Op::Pause:
        case Op::Replay:
        case Op::Skip: return std::nullopt;
        case Op::Search:
            if (auto bad = f.OneOf("mode", {"initials", "text", "singer"}, c.kind)) return bad;
            if (auto bad = f.Text("text", kMaxSearch, c.text)) return bad;
            return f.Offset(c.offset);
        case Op::List:
            if (auto bad = f.OneOf("kind", {"hot", "new", "newrank", "all"}, c.kind)) return bad;
            return f.Offset(c.offset);
        case Op::Singers:
            if (auto bad = f.Text("sex", kMaxName, c.text)) return bad;
            return f.Offset(c.offset);
        case Op::SingerSongs:
            if (auto bad = f.Text("singer", kMaxName, c.text)) return bad;
            return f.Offset(c.offset);
        case Op::Categories: return f.Int("type", 1, 4, c.number);
        case Op::CategorySongs:
            if (auto bad = f.Int("type", 1, 4, c.number)) return bad;
            if (auto bad = f.Text("value", kMaxName, c.text)) return bad;
            return f.Offset(c.offset);
        case Op::Add:
        case Op::Sing:
        // An empty id is refused here, while search text, singer kind and category value may be
        // empty.
        case Op::Fav: return f.Text("id", kMaxId, c.text, false);
        case Op::Top:
            if (auto bad = f.Text("id", kMaxId, c.text, false)) return bad;
            return f.Int("index", 0, kMaxOffset, c.index);
        case Op::Remove:
            if (auto bad = f.Int("list", 0, 2, c.number)) return bad;
            if (auto bad = f.Text("id", kMaxId, c.text, false)) return bad;
            return f.Int("index", 0, kMaxOffset, c.index);
        case Op::Sound: return f.Int("value", 0, 1, c.number);
        case Op::Pitch:
            return f.Int("value", static_cast<int64_t>(PitchPanel::kMin), static_cast<int64_t>(PitchPanel::kMax), c.number);
        case Op::Volume:
        case Op::Seek: return f.Number("value", 0, 1, c.value);
    }
    // Each Op has a returning case above, so an operation added to the enum without one ends up
    // here.
    return Bad{"unknown-op", "不支援的操作"};
}

}  // namespace

WebCommandResult ParseWebCommand(std::string_view message) {
    // With exceptions turned off, broken JSON comes back as a discarded value instead of a throw.
    json in = json::parse(message, nullptr, false);
    if (in.is_discarded() || !in.is_object()) return WebCommandError{"bad-json", "訊息格式錯誤", {}, {}};
    WebCommandError error;
    // An unusable seq is dropped and the parse goes on; 2^63, for instance, does not fit int64_t.
    if (auto it = in.find("seq"); it != in.end() && it->is_number_integer() &&
                                  !(it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())))
        error.seq = it->get<int64_t>();
    auto op = in.find("op");
    // An overlong name is refused before it is stored, so the error does not echo it.
    if (op == in.end() || !op->is_string() || op->get_ref<const std::string&>().size() > 32) {
        error.code = "bad-op";
        error.text = "缺少操作名稱";
        return error;
    }
    error.name = op->get<std::string>();
    WebCommand c;
    c.name = error.name;
    c.seq = error.seq;
    bool known = false;
    // Names must match exactly, capitals included.
    for (const OpInfo& o : kOps)
        if (c.name == o.name) {
            c.op = o.op;
            known = true;
            break;
        }
    if (!known) {
        error.code = "unknown-op";
        error.text = "不支援的操作";
        return error;
    }
    if (auto bad = ReadFields(Fields(in), c)) {
        error.code = bad->code;
        error.text = bad->text;
        return error;
    }
    return c;
}

}  // namespace ktv
