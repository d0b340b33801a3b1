// MS-NRBF reader and the save-record layer on arbitrary bytes: never a crash, a hang or a
// leak; and whatever is accepted must survive being written and read again.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "queue/NrbfReader.h"
#include "queue/NrbfSaveData.h"
#include "queue/NrbfWriter.h"

using namespace ktv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> bytes(data, size);
    std::string error;
    // One read serves both layers: decoding the bytes is reading them and decoding the graph,
    // and bytes that do not read decode to nothing.
    auto graph = NrbfReader::Read(bytes, &error);
    if (!graph) return 0;
    // A graph the writer takes (one with member types throughout) reads back.
    if (auto again = NrbfWriter::Write(*graph, &error)) {
        if (!NrbfReader::Read(*again, &error)) std::abort();
    }
    if (auto record = NrbfSaveData::Decode(*graph, &error)) {
        std::optional<std::vector<uint8_t>> again;
        if (auto* fav = std::get_if<FavSaveData>(&*record)) again = NrbfSaveData::Encode(*fav, &error);
        else if (auto* login = std::get_if<LoginData>(&*record)) again = NrbfSaveData::Encode(*login, &error);
        else again = NrbfSaveData::Encode(std::get<SettingSaveData>(*record), &error);
        if (!again) std::abort();
        auto back = NrbfSaveData::Decode(*again, &error);
        if (!back || back->index() != record->index()) std::abort();
        if (auto* fav = std::get_if<FavSaveData>(&*record)) {
            const auto& a = fav->favSongListToSave;
            const auto& b = std::get<FavSaveData>(*back).favSongListToSave;
            if (a.size() != b.size()) std::abort();
            for (size_t i = 0; i < a.size(); ++i)
                if (!(*a[i] == *b[i])) std::abort();
        }
    }
    return 0;
}
