#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/Event.h"
#include "catalogue/SongData.h"
#include "queue/MemberData.h"
#include "queue/QueueLink.h"
#include "queue/SaveData.h"
#include "queue/SongListIDs.h"

namespace ktv {

// One song item of the page on screen, as the page operations see it.
struct SongPageItem {
    SongRef songData;
    bool shown = true;  // unused slots of a last page are hidden, always the trailing ones
};

// List codes of the queue.
enum ListCode : int32_t { kWaitList = 0, kPlayedList = 1, kFavoriteList = 2 };

// What this layer needs of the layers above it (controller, web API, member screen,
// singing screen). The composition root wires them; unset links do nothing.
// The calls PlayerDataManager makes upward, wired by the composition root; an unset one does nothing.
struct PlayerDataManagerLink {
    std::function<void(const SongRef&)> startSing;
    std::function<void()> stopSing;
    std::function<void(bool)> setLoginState;
    std::function<void(bool)> setQrState;  // singing screen: show the QR code
    std::function<void(const std::string& account, const std::string& password)> pressLogin;
    std::function<void(const MemberData&)> myPanelSetPlayerData;
    std::function<void()> myPanelCheckLogin;
    std::function<void(const std::string&)> toast;
};

// The three song lists of a run (wait, played, favourites), the song now playing, the
// member and the settings. Every list change goes through here and fires OnListAdjust.
class PlayerDataManager {
public:
    ~PlayerDataManager();
    static PlayerDataManager* Instance();

    PlayerDataManagerLink links;

    // Scene steps and application events, run by Services.
    void Start();
    void OnApplicationPause(bool paused);
    void OnApplicationQuit();

    // Screen operations: routed to the host when networked, applied at once otherwise.
    void AddSongToWaitList(const SongRef& song);
    void AddPageSongToWaitList(std::span<const SongPageItem> items);
    void AddSongToFavList(const SongRef& song);
    void AddPageSongToFavList(std::span<const SongPageItem> items);
    void RemoveSongInList(const SongRef& song, int32_t listIndex);
    void RemoveAllSongAtList(int32_t listIndex);
    void MoveSongToTop(int32_t songIndex);
    void ClearNowData();

    // Local operations (also run on every instance by the host's broadcasts).
    void AddSongToWaitListLocal(const SongRef& song);
    void AddPageSongToWaitListLocal(const SongListIDs& ids);
    void AddSongToFavListLocal(const SongRef& song);
    void AddPageSongToFavListLocal(const SongListIDs& ids);
    void RemoveSongLocal(const RemoveSongDataMirror& record);
    void RemoveAllSongLocal(int32_t listIndex);
    void GoTopOfWaitList(int32_t songIndex);
    void ClearNowDataLocal();
    void AddSongToPlayedList(SongRef song);  // by value: the caller may pass a list entry it removes
    void InsertToWaitList(SongRef song);

    bool HaveWaitSong() const { return !waitSongList.empty(); }
    void PlayNextSong();
    SongRef GetNowSongData() const { return nowData; }
    std::string GetNowSongName() const;
    std::string GetNextSongName() const;
    bool CheckInWaitList(const SongData& song) const;
    bool CheckInFavList(const SongData& song) const;

    // Snapshots and song references as they cross the network.
    std::array<SongListIDs, 2> GetSongListData() const;
    void RefreshListClientRPC(std::span<const SongListIDs> arr);
    static SongListIDs DataListToStringStruct(const std::vector<SongRef>& list);
    static SongListIDs DataArrayToStringStruct(std::span<const SongRef> array);
    static std::vector<SongRef> GetPageSongData(std::span<const SongPageItem> items);
    static SongDataMirror ToMirror(const SongData& song);
    // The record a reference names: rebuilt from its text form, or the catalogue's. Null
    // (with a log line) when the text is not a song or the catalogue lacks the id.
    static SongRef ResolveSongReference(const std::string& text, bool isYoutube);

    bool IsNetworkConnect() const { return networkManager && networkManager->IsNetworkConnect(); }

    // Local state and save files.
    void SaveFavoriteSong();
    void SaveQRState(int32_t qrState);
    void SetSoundValue(float value);
    void SetPlayerData(const MemberData& member);
    void Logout();

    QueueLink* networkManager = nullptr;  // set by the LAN layer
    MemberData m_memberData;
    SettingSaveData m_settingData;
    SongRef nowData;
    std::string jsonData;
    std::vector<SongRef> waitSongList;
    std::vector<SongRef> playedSongList;
    std::vector<SongRef> favoriteSongList;
    Event<> OnListAdjust;

private:
    std::vector<SongRef>* ListByCode(int32_t listIndex);
    // Resolves every entry; entries that resolve to nothing are skipped with a log line.
    // A record whose arrays differ in length resolves to none.
    static std::optional<std::vector<SongRef>> ResolveIds(const SongListIDs& ids, const char* what);
};

}  // namespace ktv
