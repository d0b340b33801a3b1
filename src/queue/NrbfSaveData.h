#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "queue/SaveData.h"

namespace ktv {
class NrbfGraph;
}

namespace ktv {

// Any one of the records a save file holds.
using SaveRecord = std::variant<FavSaveData, LoginData, SettingSaveData>;

// Our records as MS-NRBF object graphs: the names and member types a .NET program with the
// same classes (no namespace, in the library below) writes, so either side reads the other's
// files. Reading recognises a record by its class name whatever library it names, takes
// members by name (extra ones ignored) and the list's `_size`, not its array's length. A
// SongData missing one of its 47 members, or holding one of the wrong type, makes the whole
// file damaged: a record is never returned in part.
class NrbfSaveData {
public:
    static constexpr const char* kLibraryName = "KtvApp, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null";

    // The login record is written as given: protecting the password is SaveSystem's work.
    static std::optional<std::vector<uint8_t>> Encode(const FavSaveData& data, std::string* error);
    static std::optional<std::vector<uint8_t>> Encode(const LoginData& data, std::string* error);
    static std::optional<std::vector<uint8_t>> Encode(const SettingSaveData& data, std::string* error);

    // None with *error for a damaged stream or a top-level object of another class.
    static std::optional<SaveRecord> Decode(std::span<const uint8_t> bytes, std::string* error);
    // The same for a graph already read (a caller that also inspects the graph reads once).
    static std::optional<SaveRecord> Decode(const NrbfGraph& graph, std::string* error);

    static const char* RecordName(const SaveRecord& record);  // "FavSaveData", ...
};

}  // namespace ktv
