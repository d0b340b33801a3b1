// ktvtool saves: shows a save file as JSON and writes one from JSON of the same shape.
#include <charconv>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Command.h"
#include "app/Paths.h"
#include "app/Settings.h"
#include "catalogue/SongDataJson.h"
#include "platform/AtomicFile.h"
#include "platform/KeyStore.h"
#include "platform/PasswordProtector.h"
#include "queue/NrbfSaveData.h"
#include "queue/SaveSystem.h"

using json = nlohmann::ordered_json;
using namespace ktv;

namespace {

constexpr const char* kUsage =
    "saves dump FILE | saves write fav|login|setting JSON OUT [--plain]   (JSON may be - for stdin)";

// Reads a whole file, or stdin for "-", into out. An empty file counts as a success; the callers'
// decoder or parser is what rejects it.
bool ReadFile(const std::string& path, std::string& out, size_t maxSize) {
    std::ifstream in;
    if (path == "-") {
        out.assign(std::istreambuf_iterator<char>(std::cin), {});
        return true;
    }
    in.open(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    // tellg gives -1 on failure, hence the sign test before the cast. The size is checked before
    // the buffer is allocated, so an oversized file costs no memory.
    if (size < 0 || size_t(size) > maxSize) return false;
    in.seekg(0);
    out.assign(size_t(size), '\0');
    in.read(out.data(), size);
    // A read that comes up short sets the fail bit, so a file that shrank in the meantime is
    // reported as unreadable.
    return bool(in);
}

// ticks carries the exact value and iso is there for people to read. DateTimeFromJson prefers
// ticks, so editing iso alone in a dump changes nothing; remove ticks as well.
json DateTimeJson(const DateTime& d) {
    return json{{"iso", d.ToIso()}, {"kind", DateTimeKindName(d.kind)}, {"ticks", d.ticks}};
}

// Takes the values from SongDataToJson but lays them out in SongFields order, with dates replaced
// by the object that DateTimeFromJson reads. The dt member pointer is used only after the type
// test says the field is a date.
json SongJson(const SongData& song) {
    json text = json::parse(SongDataToJson(song));
    json j = json::object();
    for (const SongField& f : SongFields()) {
        if (f.type == SongFieldType::DateTime) j[f.name] = DateTimeJson(song.*f.dt);
        else j[f.name] = text[f.name];
    }
    return j;
}

// The result has the shape that the *FromJson functions below accept, apart from the hidden
// password. The last branch takes whatever is neither favourites nor a login as settings, and
// std::get throws if a new record type is added without a branch here.
json RecordJson(const SaveRecord& record) {
    json j{{"record", NrbfSaveData::RecordName(record)}};
    if (auto* fav = std::get_if<FavSaveData>(&record)) {
        json list = json::array();
        // An empty reference is written as null, not skipped, so the positions in the list survive
        // a dump and a write.
        for (const SongRef& s : fav->favSongListToSave) list.push_back(s ? SongJson(*s) : json());
        j["favSongListToSave"] = std::move(list);
    } else if (auto* login = std::get_if<LoginData>(&record)) {
        j["account"] = login->account;
        // Never the password itself: only which form the file keeps it in.
        j["password"] = PasswordProtector::IsProtected(login->password) ? "(protected)" : "(plain)";
    } else {
        const auto& s = std::get<SettingSaveData>(record);
        j["qrState"] = s.qrState;
        // The float's shortest text (0.3, not 0.30000001192092896), which reads back to the same float.
        char buf[32];
        auto end = std::to_chars(buf, buf + sizeof buf, s.soundValue).ptr;
        j["soundValue"] = std::stod(std::string(buf, end));
    }
    return j;
}

// Text from a damaged file as a terminal can show it: bytes that are not UTF-8, and control
// characters, as \xNN.
std::string Printable(std::string_view text) {
    std::string out;
    size_t i = 0;
    auto hex = [&](unsigned char c) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        out += buf;
    };
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The sequence length comes from the lead byte's top bits: 0 gives 1, 110 gives 2, 1110
        // gives 3, 11110 gives 4. Anything else, such as a stray continuation byte, gives 0 and is
        // escaped.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The sequence must fit in what is left of the text. Tab is the one control character let
        // through, so a newline is escaped too. Lead bytes C0 and C1 could only encode ASCII the
        // long way and are refused.
        bool ok = n > 0 && i + n <= text.size() && (c >= 0x20 || c == '\t') && c != 0x7f && (n != 2 || c >= 0xc2);
        for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(text[i + k]) >> 6) == 2;
        // Only the bad byte is escaped and passed over; the next one is judged afresh. The bytes
        // E4 41 therefore come out as \xe4A, and the readable letter is kept.
        if (!ok) {
            hex(c);
            ++i;
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

// The members whose text the reader had to mend: bytes that were not UTF-8 read as U+FFFD
// ("favSongListToSave[0].machine").
void MendedTexts(const json& j, const std::string& where, std::vector<std::string>& out) {
    // The three bytes searched for are U+FFFD in UTF-8. The walk carries the path in where, which
    // is empty at the top, so the first key gets no leading dot.
    if (j.is_string()) {
        if (j.get_ref<const std::string&>().find("\xEF\xBF\xBD") != std::string::npos) out.push_back(where);
    } else if (j.is_object()) {
        for (auto it = j.begin(); it != j.end(); ++it)
            MendedTexts(it.value(), where.empty() ? it.key() : where + "." + it.key(), out);
    } else if (j.is_array()) {
        for (size_t i = 0; i < j.size(); ++i) MendedTexts(j[i], where + "[" + std::to_string(i) + "]", out);
    }
}

// The reader's "damaged: offset N: why" in words for the person who runs the tool.
std::string DecodeFailureText(const std::string& path, std::span<const uint8_t> bytes, const std::string& error) {
    // Every save file starts with the format's header record (type 0).
    if (bytes.empty() || bytes[0] != 0 || error.rfind("damaged: offset 0:", 0) == 0)
        return path + " is not a save file of this application (it does not start as one)";
    // Strips the two prefixes in turn: "damaged: offset 12: bad length" becomes "offset 12: bad
    // length", then "at byte 12: bad length". A message without them passes through unchanged.
    std::string why = error;
    if (why.rfind("damaged: ", 0) == 0) why = why.substr(9);
    if (why.rfind("offset ", 0) == 0) why = "at byte " + why.substr(7);
    // This form of error is about a file holding some other kind of record. It is tested on the
    // untouched error and worded as a wrong file, not as damage.
    if (error.rfind("holds a ", 0) == 0)
        return path + " " + Printable(error) + ", not favourites, a login or settings";
    return path + ": the save file is damaged and cannot be read (" + Printable(why) + ")";
}

// Prints the JSON on stdout and everything else on stderr, so the output can be piped straight
// into a file for `saves write`.
int Dump(const std::string& path) {
    std::string bytes;
    std::error_code ec;
    // Asked first because opening a folder as a stream can succeed on some systems and then fail
    // in a less obvious way. With ec a missing path doesn't throw here; it falls through to the
    // "cannot read" message.
    if (std::filesystem::is_directory(path, ec)) {
        std::fprintf(stderr, "saves dump: %s is a folder, not a save file\n", path.c_str());
        return 1;
    }
    if (!ReadFile(path, bytes, SaveSystem::kMaxFileSize)) {
        std::fprintf(stderr, "saves dump: cannot read %s\n", path.c_str());
        return 1;
    }
    std::string error;
    // The span only views bytes, which has to stay unchanged while the decoder and
    // DecodeFailureText use it.
    std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    auto record = NrbfSaveData::Decode(data, &error);
    if (!record) {
        std::fprintf(stderr, "saves dump: %s\n", DecodeFailureText(path, data, error).c_str());
        return 1;
    }
    json j = RecordJson(*record);
    std::vector<std::string> mended;
    MendedTexts(j, "", mended);
    // Damaged texts are warnings: each is named on stderr, but the dump is still printed and the
    // exit code stays 0.
    for (const std::string& where : mended)
        std::fprintf(stderr, "saves dump: %s: the text of %s is damaged (bytes that are not text, shown as U+FFFD)\n",
                     path.c_str(), where.c_str());
    std::cout << j.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
    return 0;
}

// Compares with the names DateTimeKindName gives, so dump and write can't drift apart. The match
// is exact, including case.
std::optional<DateTimeKind> KindFromName(const std::string& name) {
    for (DateTimeKind k : {DateTimeKind::Unspecified, DateTimeKind::Utc, DateTimeKind::Local})
        if (name == DateTimeKindName(k)) return k;
    return std::nullopt;
}

// {"ticks": N, "kind": K} or {"iso": "YYYY-MM-DDTHH:MM:SS[.fffffff]", "kind": K}; ticks win.
DateTime DateTimeFromJson(const json& j) {
    if (!j.is_object()) throw std::runtime_error("add_DateTime must be an object with ticks or iso, and kind");
    DateTime d;
    // kind is read first because both forms below need it: ticks returns d with it set, and iso
    // passes it to FromParts. Without ticks or iso the result is a default DateTime of this kind.
    if (j.contains("kind")) {
        auto kind = KindFromName(j.at("kind").get<std::string>());
        if (!kind) throw std::runtime_error("add_DateTime kind must be Unspecified, Utc or Local");
        d.kind = *kind;
    }
    if (j.contains("ticks")) {
        d.ticks = j.at("ticks").get<int64_t>();
        if (d.ticks < 0 || d.ticks > DateTime::kMaxTicks) throw std::runtime_error("add_DateTime ticks out of range");
        return d;
    }
    if (j.contains("iso")) {
        std::string iso = j.at("iso").get<std::string>();
        int y, mo, da, h, mi, s, used = 0;
        // %n stores how many characters were read and is not counted in the result, so six means
        // every part matched. used is then the index just after the seconds.
        if (std::sscanf(iso.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &da, &h, &mi, &s, &used) != 6)
            throw std::runtime_error("add_DateTime iso is not YYYY-MM-DDTHH:MM:SS: " + iso);
        auto parsed = DateTime::FromParts(y, mo, da, h, mi, s, d.kind);
        if (!parsed) throw std::runtime_error("add_DateTime iso is not a date: " + iso);
        // Each digit is worth a tenth of the one before it. At 10,000,000 ticks a second, ".25"
        // adds 2 x 1,000,000 + 5 x 100,000 = 2,500,000 ticks. With no dot the loop starts right
        // after the seconds, so a trailing "Z" is refused as a bad fraction.
        int64_t fraction = 0, scale = DateTime::kTicksPerSecond;
        for (size_t i = size_t(used) + (iso.size() > size_t(used) && iso[size_t(used)] == '.' ? 1 : 0);
             i < iso.size() && scale > 1; ++i) {
            if (iso[i] < '0' || iso[i] > '9') throw std::runtime_error("add_DateTime iso has a bad fraction: " + iso);
            scale /= 10;
            fraction += (iso[i] - '0') * scale;
        }
        parsed->ticks += fraction;
        return *parsed;
    }
    return d;
}

// Stops a dump of one kind from being written as another. The record key is optional, so
// hand-written JSON may leave it out.
void CheckRecordName(const json& j, const char* expected) {
    if (j.contains("record") && j.at("record") != expected)
        throw std::runtime_error("the JSON holds a " + j.at("record").dump() + " record, not a " + expected);
}

// Bad input throws, including a missing key through at(), while an encoding failure returns
// nullopt with error set. Write turns both into one message.
std::optional<std::vector<uint8_t>> FavFromJson(const json& j, std::string* error) {
    CheckRecordName(j, "FavSaveData");
    FavSaveData fav;
    const json& list = j.at("favSongListToSave");
    if (!list.is_array()) throw std::runtime_error("favSongListToSave must be an array");
    for (const json& e : list) {
        if (e.is_null()) {
            fav.favSongListToSave.push_back(nullptr);
            continue;
        }
        std::string why;
        auto song = SongDataFromJson(e.dump(), &why);
        if (!song) throw std::runtime_error(why);
        // A dump holds this date as an object with ticks, so it is read here and replaces whatever
        // SongDataFromJson put in the field.
        if (e.contains("add_DateTime")) song->add_DateTime = DateTimeFromJson(e.at("add_DateTime"));
        fav.favSongListToSave.push_back(std::make_shared<SongData>(std::move(*song)));
    }
    return NrbfSaveData::Encode(fav, error);
}

std::optional<std::vector<uint8_t>> LoginFromJson(const json& j, bool plain, std::string* error) {
    CheckRecordName(j, "LoginData");
    LoginData login{j.at("account").get<std::string>(), j.at("password").get<std::string>()};
    // These are the markers RecordJson prints. Without this test, a login dump fed straight back
    // would store the marker as the password.
    if (login.password == "(protected)" || login.password == "(plain)")
        throw std::runtime_error("a dump hides the password; give the plain password");
    // Sealing needs the key store that belongs to the configured paths, so the settings are loaded
    // just for this. With --plain neither settings nor keys are touched.
    if (!plain) {
        Settings settings;
        std::string configPath = ktvtool::Options().configPath;
        auto loaded = LoadSettingsFile(configPath.empty() ? DefaultSettingsPath() : configPath);
        if (!loaded.settings) throw std::runtime_error(loaded.error);
        PasswordProtector protector(MakeDefaultKeyStore(Paths::FromSettings(*loaded.settings)));
        auto sealed = protector.Protect(login.password, error);
        if (!sealed) return std::nullopt;
        login.password = std::move(*sealed);
    }
    return NrbfSaveData::Encode(login, error);
}

std::optional<std::vector<uint8_t>> SettingFromJson(const json& j, std::string* error) {
    CheckRecordName(j, "SettingSaveData");
    SettingSaveData s;
    const json& qr = j.at("qrState");
    // The range is checked in 64 bits because get<int32_t> would narrow a larger number without
    // complaint: 2147483648 is refused here.
    if (!qr.is_number_integer() || qr.get<int64_t>() < INT32_MIN || qr.get<int64_t>() > INT32_MAX)
        throw std::runtime_error("qrState must be a 32-bit integer");
    if (!j.at("soundValue").is_number()) throw std::runtime_error("soundValue must be a number");
    s.qrState = qr.get<int32_t>();
    s.soundValue = j.at("soundValue").get<float>();
    return NrbfSaveData::Encode(s, error);
}

// args is taken by value because TakeFlag removes --plain from it, wherever it stands. Exactly
// kind, JSON and OUT must remain.
int Write(ktvtool::Args args) {
    bool plain = ktvtool::TakeFlag(args, "--plain");
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: ktvtool %s\n", kUsage);
        return 2;
    }
    const std::string& kind = args[0];
    std::string text;
    // The JSON file may be up to 64 MiB (67,108,864 bytes).
    if (!ReadFile(args[1], text, size_t(64) << 20)) {
        std::fprintf(stderr, "saves write: cannot read %s\n", args[1].c_str());
        return 1;
    }
    std::optional<std::vector<uint8_t>> bytes;
    std::string error;
    try {
        json j = json::parse(text);
        if (!j.is_object()) throw std::runtime_error("the JSON must be an object");
        if (kind == "fav") bytes = FavFromJson(j, &error);
        else if (kind == "login") bytes = LoginFromJson(j, plain, &error);
        else if (kind == "setting") bytes = SettingFromJson(j, &error);
        else {
            // An unknown kind is a usage error and returns 2; bad JSON or a failed write returns
            // 1. The JSON is parsed first, so a bad file is reported before a bad kind.
            std::fprintf(stderr, "saves write: unknown record kind '%s' (fav, login or setting)\n", kind.c_str());
            return 2;
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    // No bytes means that something above threw or that the encoder or protector declined; error
    // holds the reason in either case.
    if (!bytes) {
        std::fprintf(stderr, "saves write: %s\n", error.c_str());
        return 1;
    }
    // OUT is touched only now, with the record fully encoded, so bad input leaves an existing save
    // as it was. Mode 0600 lets only the owner read and write it.
    if (!AtomicFile::Replace(args[2], *bytes, 0600, &error)) {
        std::fprintf(stderr, "saves write: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

int Saves(const ktvtool::Args& args) {
    if (args.size() == 2 && args[0] == "dump") return Dump(args[1]);
    // Drops the word "write", so that Write finds the record kind at index 0.
    if (!args.empty() && args[0] == "write") return Write(ktvtool::Args(args.begin() + 1, args.end()));
    std::fprintf(stderr, "usage: ktvtool %s\n", kUsage);
    return 2;
}

}  // namespace

KTVTOOL_COMMAND("saves", kUsage, Saves);
