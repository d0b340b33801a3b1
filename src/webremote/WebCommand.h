#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ktv {

// One message of a browser, checked: the operation and its fields, each present, of its type
// and in its range. What the lists and the catalogue say of it (a song that is not there, a
// list position that moved) is the server's to find out. Socket-free, so the table tests and
// the fuzz target drive it directly.
struct WebCommand {
    enum class Op {
        Hello, Ping,
        Search, List, Singers, SingerSongs, Categories, CategorySongs,
        Add, Sing, Fav, Top, Remove,
        Play, Pause, Sound, Pitch, Volume, Seek, Replay, Skip,
    };

    Op op = Op::Ping;
    std::string name;            // the operation as sent
    std::optional<int64_t> seq;  // echoed in the answer
    // Hello: token. Search: the text (mode in kind). List: kind. Singers: the kind of singer
    // (empty: all). SingerSongs: the singer. CategorySongs: the value. Add, Sing, Fav, Top,
    // Remove: the song id.
    std::string text;
    std::string kind;     // Search: "initials", "text" or "singer"; List: "hot", "new", "newrank", "all"
    int64_t number = 0;   // Categories, CategorySongs: the kind 1-4. Remove: the list 0-2. Sound: 0-1. Pitch: semitones
    int64_t index = 0;    // Top, Remove: the list position
    double value = 0;     // Volume, Seek: 0-1
    size_t offset = 0;    // query replies: the first entry wanted
};

struct WebCommandError {
    std::string code;  // "bad-json", "bad-op", "unknown-op", "missing", "bad-value"
    std::string text;  // for the guest, in the page's language
    std::string name;  // the operation, when one was named
    std::optional<int64_t> seq;
};

using WebCommandResult = std::variant<WebCommand, WebCommandError>;

WebCommandResult ParseWebCommand(std::string_view message);

}  // namespace ktv
