#pragma once

namespace ktv {

// The song catalogue of one run.
class SongDataManager {
public:
    static SongDataManager* Instance();
};

}  // namespace ktv
