/*
 * Gives each save test a Services instance rooted in its own temporary folder, so that SaveSystem
 * calls made while it lives read and write there. The song makers and the JSON comparison walk the
 * SongFields table and reach the members through its pointers, so a field added to the table is
 * filled and checked without a change here. The byte helpers go around SaveSystem, letting tests
 * inspect, damage or plant files directly. The byte builder appends records in call order and
 * checks nothing, so a test can also compose malformed streams.
 */
#pragma once
// Shared by the save-file tests: a run with its own folders and key file, songs whose every
// field differs, and a builder for hand-made MS-NRBF bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "services/Services.h"
#include "catalogue/SongData.h"
#include "platform/FileKeyStore.h"
#include "support/RecordingPlatform.h"
#include "platform/UiModeService.h"
#include "support/TestServices.h"

namespace ktv::test {

// Members are destroyed in reverse order: services goes first and the temporary folder last, so
// the folder outlives whatever works in it. The key store is shared with services, which lets a
// test remove a key behind the application's back.
struct SaveRun {
    TempDir dir;
    std::shared_ptr<FileKeyStore> keyStore;
    std::unique_ptr<Services> services;

    SaveRun() {
        Services::Options o;
        o.paths = Paths::UnderRoot(dir.str());
        // The paths have to be set before this line, which reads them, and o is moved from at the
        // end, so it cannot be used after that.
        keyStore = std::make_shared<FileKeyStore>(o.paths.keyStorePath);
        o.keyStore = keyStore;
        o.platformHost = std::make_shared<RecordingPlatformHost>();
        o.uiMode = std::make_shared<DesktopUiModeService>("tv");
        services = std::make_unique<Services>(std::move(o));
    }
    // Joins without adding a separator, so name starts with a slash, as in "/Login.fun".
    std::string DataPath(const std::string& name) const { return services->paths.persistentDataPath + name; }
    Logger& log() { return services->log; }
    // Looks for part anywhere in a record's text, at whatever level it was logged, over the whole
    // run so far.
    bool Logged(const std::string& part) const {
        for (const auto& r : services->log.Records())
            if (r.text.find(part) != std::string::npos) return true;
        return false;
    }
};

// A song whose every text, number and flag is its own, so a field read into the wrong slot shows.
inline SongRef SampleSong(int n, DateTime added = {}) {
    auto s = std::make_shared<SongData>();
    int i = 0;
    for (const SongField& f : SongFields()) {
        // i is the field's place in the table, counted from 1. For song 2 an Int in place 5
        // becomes 2005, and a Bool there is false because 2 + 5 is odd. Neighbouring flags
        // alternate, so a shift by one place shows.
        ++i;
        switch (f.type) {
            case SongFieldType::String: s.get()->*f.str = Str(std::string(f.name) + "·" + std::to_string(n)); break;
            case SongFieldType::Int: s.get()->*f.i32 = n * 1000 + i; break;
            case SongFieldType::Bool: s.get()->*f.b = ((n + i) % 2) == 0; break;
            case SongFieldType::DateTime: s.get()->*f.dt = added; break;
        }
    }
    // These come after the loop to replace the generated texts. The title still carries n; the
    // other four are the same for each song and bring in multi-byte text and an empty string.
    s->title = Str("月亮代表我的心 " + std::to_string(n));
    s->singer = "鄧麗君";
    s->mood = "無";
    s->singer_zhuyin_first_char = "ㄉㄌㄐ";
    s->featuring = "";
    return s;
}

inline SongRef OnlineVideo(const std::string& id, const std::string& title, bool live) {
    auto s = std::make_shared<SongData>();
    s->id = id;
    s->title = title;
    s->isYoutube = true;
    s->liveNow = live;
    return s;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    // A file that cannot be opened gives an empty vector and no error.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Replaces existing content. The folder must exist already, and a failed write is not
    // reported.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline bool Contains(const std::vector<uint8_t>& hay, const std::string& needle) {
    if (needle.empty()) return true;
    auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
    return it != hay.end();
}

// Every field of a song against the JSON a .NET program printed of it: texts (null reads as
// empty), numbers, flags and the date-time as ticks and kind.
inline void ExpectSongMatchesJson(const SongData& song, const nlohmann::json& j, const std::string& where) {
    for (const SongField& f : SongFields()) {
        // A missing member ends the check of this song, since at() below would throw. A wrong
        // value is only noted, so one run lists all the differing fields.
        ASSERT_TRUE(j.contains(f.name)) << where << " lacks " << f.name;
        const nlohmann::json& v = j.at(f.name);
        switch (f.type) {
            case SongFieldType::String:
                EXPECT_EQ((song.*f.str).str(), v.is_null() ? std::string() : v.get<std::string>()) << where << "." << f.name;
                break;
            case SongFieldType::Int: EXPECT_EQ(song.*f.i32, v.get<int32_t>()) << where << "." << f.name; break;
            case SongFieldType::Bool: EXPECT_EQ(song.*f.b, v.get<bool>()) << where << "." << f.name; break;
            case SongFieldType::DateTime:
                EXPECT_EQ((song.*f.dt).ticks, v.at("ticks").get<int64_t>()) << where << "." << f.name;
                EXPECT_EQ(DateTimeKindName((song.*f.dt).kind), v.at("kind").get<std::string>()) << where << "." << f.name;
                break;
        }
    }
}

inline nlohmann::json ReadJson(const std::string& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in);
}

// Hand-made MS-NRBF bytes.
struct Bytes {
    std::vector<uint8_t> b;
    Bytes& U8(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    Bytes& I32(int32_t v) {
        // memcpy keeps the machine's byte order, which is the format's order on little-endian
        // hosts.
        uint8_t raw[4];
        std::memcpy(raw, &v, 4);
        b.insert(b.end(), raw, raw + 4);
        return *this;
    }
    Bytes& I64(int64_t v) {
        uint8_t raw[8];
        std::memcpy(raw, &v, 8);
        b.insert(b.end(), raw, raw + 8);
        return *this;
    }
    Bytes& Str(const std::string& s) {
        size_t n = s.size();
        // The length prefix counts bytes, not characters, in groups of seven bits with the lowest
        // first; the high bit says that another byte follows. A length of 300 gives 0xAC, then 300
        // >> 7 = 2 gives 0x02. Up to 127 one byte is enough.
        while (n >= 0x80) {
            U8(uint8_t(n | 0x80));
            n >>= 7;
        }
        U8(uint8_t(n));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& Raw(std::initializer_list<uint8_t> bytes) {
        b.insert(b.end(), bytes);
        return *this;
    }
    // Record type 0 followed by four 32-bit numbers, 17 bytes in all: the root object's id, the
    // header id -1, and version 1.0.
    Bytes& Header(int32_t root = 1) { return U8(0).I32(root).I32(-1).I32(1).I32(0); }
    Bytes& Library(int32_t id, const std::string& name = "KtvApp") { return U8(12).I32(id).Str(name); }
    Bytes& End() { return U8(11); }
};

}  // namespace ktv::test
