#pragma once
#include <tuple>

#include "queue/SongListIDs.h"

namespace ktv {

// The song-reference records with their wire order. The queue layer keeps plain structs;
// these add the field lists the wire encoder walks, and convert both ways by slicing.
struct SongDataMirrorWire : SongDataMirror {
    SongDataMirrorWire() = default;
    explicit SongDataMirrorWire(const SongDataMirror& m) : SongDataMirror(m) {}
    static constexpr auto wireFields = std::make_tuple(&SongDataMirror::songDataID, &SongDataMirror::isYoutube);
};

struct RemoveSongDataMirrorWire : RemoveSongDataMirror {
    RemoveSongDataMirrorWire() = default;
    explicit RemoveSongDataMirrorWire(const RemoveSongDataMirror& m) : RemoveSongDataMirror(m) {}
    static constexpr auto wireFields = std::make_tuple(&RemoveSongDataMirror::songDataID,
                                                       &RemoveSongDataMirror::listIndex,
                                                       &RemoveSongDataMirror::isYoutube);
};

struct SongListIDsWire : SongListIDs {
    SongListIDsWire() = default;
    explicit SongListIDsWire(const SongListIDs& m) : SongListIDs(m) {}
    static constexpr auto wireFields =
        std::make_tuple(&SongListIDs::length, &SongListIDs::songIDs, &SongListIDs::isYT);
};

}  // namespace ktv
