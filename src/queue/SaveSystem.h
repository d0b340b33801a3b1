#pragma once
#include <memory>
#include <optional>
#include <string>

#include "queue/SaveData.h"

namespace ktv {

class KeyStore;

// The three save files in the persistent data folder, one MS-NRBF record each. Class-wide,
// no state: paths come from the current run, the key store from SetKeyStore.
//
// Loads return none for a missing file, a damaged one (logged) or one holding another record.
// Saves replace the file atomically: a crash or a full disk leaves the old file whole; a
// failed save is logged and returns false. The login password is protected in the file and
// plain in memory; nothing logs it.
class SaveSystem {
public:
    static constexpr const char* kFavFile = "/Favorite.fun";
    static constexpr const char* kLoginFile = "/Login.fun";
    static constexpr const char* kSettingFile = "/Setting.fun";
    // Larger files are not ours: 1,000 favourites take ~0.4 MB.
    static constexpr size_t kMaxFileSize = size_t(64) << 20;

    static bool SaveFavData(const FavSaveData& data);
    static std::optional<FavSaveData> LoadFavData();

    static bool SaveLoginData(const LoginData& data);
    // *wasPlain tells a password read in the plain form of older files; the next successful
    // login saves the login again, protected.
    static std::optional<LoginData> LoadLoginData(bool* wasPlain = nullptr);
    static void Logout();

    static bool SaveSettingData(const SettingSaveData& data);
    static std::optional<SettingSaveData> LoadSettingData();

    static std::string PathOf(const char* fileName);  // persistent data folder + file name

    // The key that protects the stored password; the composition root sets it for its run.
    static void SetKeyStore(std::shared_ptr<KeyStore> keyStore);
};

}  // namespace ktv
