#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/SongData.h"

namespace ktv {

// The favourites file's record. Entries are whole records; a list holding one record twice
// is saved with one record and a reference, and read back as one shared record.
struct FavSaveData {
    std::vector<SongRef> favSongListToSave;
};

// The login file's record. In memory the password is plain; SaveSystem protects it on the
// way to the file and opens it on the way back.
struct LoginData {
    std::string account;
    std::string password;
};

// The settings file's record; a new record holds the defaults of a run without the file.
struct SettingSaveData {
    int32_t qrState = 1;
    float soundValue = 0.5f;
};

}  // namespace ktv
