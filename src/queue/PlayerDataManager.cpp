/*
 * Keeps the song lists in memory and carries changes along one of two routes. While a network is
 * up, a screen operation hands a request in text form to networkManager and leaves the lists
 * alone; otherwise the vectors are edited at once. The Local operations edit the same vectors,
 * after turning text references back into song records where they receive them. Songs are shared
 * records, so some lookups compare ids and one compares the record itself. Start loads favourites
 * and settings, and pause and quit write them back.
 */
#include "queue/PlayerDataManager.h"

#include <algorithm>

#include "app/InstanceSlot.h"
#include "app/Log.h"
#include "app/RunContext.h"
#include "catalogue/SongDataJson.h"
#include "catalogue/SongDataManager.h"
#include "queue/SaveSystem.h"

namespace ktv {

PlayerDataManager::~PlayerDataManager() {
    // Clears the slot only if it still points here, so destroying a second manager leaves the
    // registered one in place.
    if (InstanceSlot<PlayerDataManager>::current == this) InstanceSlot<PlayerDataManager>::current = nullptr;
}

PlayerDataManager* PlayerDataManager::Instance() { return InstanceSlot<PlayerDataManager>::current; }

// Hands out a pointer to the live list, so callers edit it in place. An unknown code such as 3
// gives null, which removing and clearing take as nothing to do.
std::vector<SongRef>* PlayerDataManager::ListByCode(int32_t listIndex) {
    switch (listIndex) {
        case kWaitList: return &waitSongList;
        case kPlayedList: return &playedSongList;
        case kFavoriteList: return &favoriteSongList;
        default: return nullptr;
    }
}

// A video travels as its whole record because ResolveSongReference rebuilds it without asking the
// catalogue; a catalogue song needs only its id.
SongDataMirror PlayerDataManager::ToMirror(const SongData& song) {
    if (song.isYoutube) return SongDataMirror{SongDataToJson(song), true};
    return SongDataMirror{song.id.str(), false};
}

// The inverse of ToMirror. Each call for a video builds a new record, so resolving one text twice
// gives two different pointers with equal ids; code that handles resolved songs therefore has to
// match by id.
SongRef PlayerDataManager::ResolveSongReference(const std::string& text, bool isYoutube) {
    if (isYoutube) {
        std::string error;
        auto song = SongDataFromJson(text, &error);
        if (!song) {
            Debug::LogWarning("Song reference is not a song record: " + error);
            return nullptr;
        }
        return std::make_shared<SongData>(std::move(*song));
    }
    SongRef song = SongDataManager::Instance()->GetSongDataFromAsset(text);
    if (!song) Debug::LogWarning("Song id not in the catalogue: " + text);
    return song;
}

std::optional<std::vector<SongRef>> PlayerDataManager::ResolveIds(const SongListIDs& ids, const char* what) {
    // Flags are read with the index of songIDs, so unequal lengths could read past the end of
    // isYT. Three ids with two flags give no list at all, while zero of both gives an empty list,
    // which callers treat as valid. The length field is not consulted.
    if (ids.songIDs.size() != ids.isYT.size()) {
        Debug::LogWarning(std::string(what) + ": song list with " + std::to_string(ids.songIDs.size()) +
                          " ids and " + std::to_string(ids.isYT.size()) + " flags dropped");
        return std::nullopt;
    }
    std::vector<SongRef> songs;
    songs.reserve(ids.songIDs.size());
    for (size_t i = 0; i < ids.songIDs.size(); ++i) {
        // Skipped entries close up: if the second of three ids is unknown, the result has two
        // songs and the third moves to index 1.
        if (SongRef song = ResolveSongReference(ids.songIDs[i], ids.isYT[i])) songs.push_back(std::move(song));
    }
    return songs;
}

// ---- screen operations ----

void PlayerDataManager::AddSongToWaitList(const SongRef& song) {
    if (!song) return;
    // The early return matters: adding here as well would put the song in the list twice once the
    // broadcast runs AddSongToWaitListLocal on this instance.
    if (IsNetworkConnect()) {
        networkManager->AddSongToWaitServerRpc(ToMirror(*song));
        return;
    }
    AddSongToWaitListLocal(song);
}

std::vector<SongRef> PlayerDataManager::GetPageSongData(std::span<const SongPageItem> items) {
    // Counts the shown slots and then takes that many from the front, which works because hidden
    // slots come last. Flags true, true, false give 2, so items 0 and 1 are read.
    size_t shown = static_cast<size_t>(std::count_if(items.begin(), items.end(), [](auto& i) { return i.shown; }));
    std::vector<SongRef> songs;
    for (size_t i = 0; i < shown; ++i)
        if (items[i].songData) songs.push_back(items[i].songData);
    return songs;
}

void PlayerDataManager::AddPageSongToWaitList(std::span<const SongPageItem> items) {
    std::vector<SongRef> songs = GetPageSongData(items);
    if (IsNetworkConnect()) {
        networkManager->AddPageSongToWaitServerRpc(DataListToStringStruct(songs));
        return;
    }
    // The wait list accepts repeats, so no check is made. The event fires once for the whole page,
    // not per song.
    for (auto& s : songs) waitSongList.push_back(s);
    OnListAdjust.Invoke();
}

void PlayerDataManager::AddSongToFavList(const SongRef& song) {
    if (!song) return;
    if (IsNetworkConnect()) {
        networkManager->AddSongToFavServerRpc(ToMirror(*song));
        return;
    }
    AddSongToFavListLocal(song);
}

void PlayerDataManager::AddPageSongToFavList(std::span<const SongPageItem> items) {
    std::vector<SongRef> songs = GetPageSongData(items);
    if (IsNetworkConnect()) {
        networkManager->AddPageSongToFavServerRpc(DataListToStringStruct(songs));
        return;
    }
    // The check sees songs added earlier in this loop, so an id that occurs twice on the page goes
    // in once. Songs that are already favourites stay, unlike in the single-song operation, which
    // toggles.
    for (auto& s : songs)
        if (!CheckInFavList(*s)) favoriteSongList.push_back(s);
    OnListAdjust.Invoke();
}

void PlayerDataManager::RemoveSongInList(const SongRef& song, int32_t listIndex) {
    if (IsNetworkConnect()) {
        if (!song) return;
        SongDataMirror m = ToMirror(*song);
        networkManager->RemoveSongServerRpc(RemoveSongDataMirror{m.songDataID, listIndex, m.isYoutube});
        return;
    }
    if (auto* list = ListByCode(listIndex)) {
        // Compares pointers, not ids. Another record with the same id is left alone, and if this
        // record was queued twice the entry nearest the front goes.
        auto it = std::find(list->begin(), list->end(), song);  // that very record
        if (it != list->end()) list->erase(it);
    }
    OnListAdjust.Invoke();
}

void PlayerDataManager::RemoveAllSongAtList(int32_t listIndex) {
    if (IsNetworkConnect()) {
        networkManager->RemoveAllSongServerRpc(listIndex);
        return;
    }
    RemoveAllSongLocal(listIndex);
}

void PlayerDataManager::MoveSongToTop(int32_t songIndex) {
    // The song at index 0 is already on top, so neither a request nor an event is needed.
    if (songIndex == 0) return;
    if (IsNetworkConnect()) {
        networkManager->MoveSongToTopServerRpc(songIndex);
        return;
    }
    GoTopOfWaitList(songIndex);
}

void PlayerDataManager::ClearNowData() {
    if (networkManager && IsNetworkConnect()) {
        networkManager->ClearNowDataServerRpc();
        return;
    }
    ClearNowDataLocal();
}

// ---- local operations ----

void PlayerDataManager::AddSongToWaitListLocal(const SongRef& song) {
    // A null song, such as a reference that did not resolve, adds nothing, but listeners are still
    // notified.
    if (song) waitSongList.push_back(song);
    OnListAdjust.Invoke();
}

void PlayerDataManager::AddPageSongToWaitListLocal(const SongListIDs& ids) {
    auto songs = ResolveIds(ids, "AddPageSongToWaitListLocal");
    // A malformed list ends here with no change and no event; an empty one goes on and fires the
    // event.
    if (!songs) return;
    for (auto& s : *songs) waitSongList.push_back(s);
    OnListAdjust.Invoke();
}

// Toggles: a song whose id is already among the favourites is taken out, any other is appended.
// Running it twice for one song restores the membership, so a request must not be applied twice.
void PlayerDataManager::AddSongToFavListLocal(const SongRef& song) {
    if (song) {
        auto it = std::find_if(favoriteSongList.begin(), favoriteSongList.end(),
                               [&](const SongRef& f) { return f->id == song->id; });
        if (it != favoriteSongList.end())
            favoriteSongList.erase(it);
        else
            favoriteSongList.push_back(song);
    }
    OnListAdjust.Invoke();
}

void PlayerDataManager::AddPageSongToFavListLocal(const SongListIDs& ids) {
    auto songs = ResolveIds(ids, "AddPageSongToFavListLocal");
    if (!songs) return;
    for (auto& s : *songs)
        if (!CheckInFavList(*s)) favoriteSongList.push_back(s);
    OnListAdjust.Invoke();
}

void PlayerDataManager::RemoveSongLocal(const RemoveSongDataMirror& record) {
    // For a catalogue song this is already the id. For a video it is the JSON text, which has to
    // be parsed to get the id that the list entries carry.
    std::string id = record.songDataID;
    // Goes false when the text cannot be parsed, since id then still holds the raw text and must
    // not be searched for.
    bool known = true;
    if (record.isYoutube) {
        std::string error;
        auto song = SongDataFromJson(record.songDataID, &error);
        if (song) {
            id = song->id.str();
        } else {
            Debug::LogWarning("RemoveSongLocal: not a song record: " + error);
            known = false;
        }
    }
    if (auto* list = ListByCode(record.listIndex); list && known) {
        // Matches by id because the request came as text and has no pointer to compare. Only the
        // first match goes: removing 7 from 7, 9, 7 leaves 9, 7.
        auto it = std::find_if(list->begin(), list->end(), [&](const SongRef& s) { return s->id == id; });
        if (it != list->end()) list->erase(it);
    }
    OnListAdjust.Invoke();
}

void PlayerDataManager::RemoveAllSongLocal(int32_t listIndex) {
    if (auto* list = ListByCode(listIndex)) list->clear();
    OnListAdjust.Invoke();
}

void PlayerDataManager::GoTopOfWaitList(int32_t songIndex) {
    // The index is checked against the list as it is now, which may have shrunk since the index
    // was picked; rotate needs iterators inside the list. With an empty list even index 0 is
    // refused.
    if (songIndex < 0 || static_cast<size_t>(songIndex) >= waitSongList.size()) {
        Debug::LogWarning("GoTopOfWaitList: index " + std::to_string(songIndex) + " outside the wait list of " +
                          std::to_string(waitSongList.size()));
        return;
    }
    // Moves one entry to the front and keeps the order of the rest: with A, B, C, D and index 2,
    // the range A, B, C is rotated to give C, A, B, D.
    std::rotate(waitSongList.begin(), waitSongList.begin() + songIndex, waitSongList.begin() + songIndex + 1);
    OnListAdjust.Invoke();
}

// Releases this reference only; the played list holds its own. No list changes, so OnListAdjust is
// not fired.
void PlayerDataManager::ClearNowDataLocal() { nowData.reset(); }

void PlayerDataManager::AddSongToPlayedList(SongRef song) {
    if (!song) return;
    // Matching by id lets a song rebuilt from text take its queued entry off the list. At most one
    // entry goes, and a song that was never queued is still recorded as played.
    auto it = std::find_if(waitSongList.begin(), waitSongList.end(), [&](const SongRef& s) { return s->id == song->id; });
    if (it != waitSongList.end()) waitSongList.erase(it);
    playedSongList.push_back(song);
    // Set before the event fires, so listeners that ask for the current song get the new one.
    nowData = song;
    OnListAdjust.Invoke();
}

// Puts the song at the front, where PlayNextSong picks it up next, ahead of everything already
// waiting.
void PlayerDataManager::InsertToWaitList(SongRef song) {
    if (song) waitSongList.insert(waitSongList.begin(), song);
    OnListAdjust.Invoke();
}

// Only starts the head of the list and does not remove it; AddSongToPlayedList takes it off. If
// startSing is unset, the list stays as it is.
void PlayerDataManager::PlayNextSong() {
    if (waitSongList.empty()) {
        Debug::LogWarning("PlayNextSong: the wait list is empty");
        return;
    }
    SongRef head = waitSongList.front();  // a copy: starting it removes the entry
    if (links.startSing) links.startSing(head);
}

std::string PlayerDataManager::GetNowSongName() const { return nowData ? nowData->title.str() : std::string(); }

std::string PlayerDataManager::GetNextSongName() const {
    return waitSongList.empty() ? std::string() : waitSongList.front()->title.str();
}

bool PlayerDataManager::CheckInWaitList(const SongData& song) const {
    return std::any_of(waitSongList.begin(), waitSongList.end(), [&](const SongRef& s) { return s->id == song.id; });
}

bool PlayerDataManager::CheckInFavList(const SongData& song) const {
    return std::any_of(favoriteSongList.begin(), favoriteSongList.end(),
                       [&](const SongRef& s) { return s->id == song.id; });
}

// ---- snapshots ----

SongListIDs PlayerDataManager::DataArrayToStringStruct(std::span<const SongRef> array) {
    SongListIDs ids;
    ids.length = static_cast<int32_t>(array.size());
    ids.songIDs.reserve(array.size());
    ids.isYT.reserve(array.size());
    for (const SongRef& s : array) {
        // Needs non-null entries. GetPageSongData leaves out null songs, and the operations that
        // fill the lists refuse them.
        SongDataMirror m = ToMirror(*s);
        ids.songIDs.push_back(std::move(m.songDataID));
        ids.isYT.push_back(m.isYoutube);
    }
    return ids;
}

SongListIDs PlayerDataManager::DataListToStringStruct(const std::vector<SongRef>& list) {
    return DataArrayToStringStruct(std::span<const SongRef>(list));
}

// The order is part of the contract: RefreshListClientRPC reads index 0 as the wait list and index
// 1 as the played list. Favourites are not included.
std::array<SongListIDs, 2> PlayerDataManager::GetSongListData() const {
    Debug::Log("GetListToPSync");
    return {DataListToStringStruct(waitSongList), DataListToStringStruct(playedSongList)};
}

void PlayerDataManager::RefreshListClientRPC(std::span<const SongListIDs> arr) {
    Debug::Log("Call");
    if (arr.size() != 2) {
        Debug::LogWarning("RefreshListClientRPC: expected 2 lists, got " + std::to_string(arr.size()));
        return;
    }
    // Both lists are resolved before either is assigned, so a malformed one leaves the pair as it
    // was. A good pair replaces the old contents instead of merging with them.
    auto wait = ResolveIds(arr[0], "RefreshListClientRPC");
    auto played = ResolveIds(arr[1], "RefreshListClientRPC");
    if (!wait || !played) return;
    Debug::Log("Call2");
    waitSongList = std::move(*wait);
    playedSongList = std::move(*played);
    OnListAdjust.Invoke();
}

// ---- member, settings and save files ----

void PlayerDataManager::SetPlayerData(const MemberData& member) {
    m_memberData = member;
    if (links.myPanelSetPlayerData) links.myPanelSetPlayerData(member);
    if (links.setLoginState) links.setLoginState(true);
    // Runs last, when the panel has the member and the login state is already set.
    if (links.myPanelCheckLogin) links.myPanelCheckLogin();
}

void PlayerDataManager::Logout() {
    if (links.setLoginState) links.setLoginState(false);
    // Deletes the login file, so the next Start finds no account to log in with.
    SaveSystem::Logout();
    if (links.toast) links.toast("登出成功");
}

void PlayerDataManager::SaveFavoriteSong() { SaveSystem::SaveFavData(FavSaveData{favoriteSongList}); }

void PlayerDataManager::SaveQRState(int32_t qrState) {
    m_settingData.qrState = qrState;
    // Writes the whole settings record, so a sound value changed earlier in memory is saved along
    // with it.
    SaveSystem::SaveSettingData(m_settingData);
}

// Changes memory only; the value reaches the file with the next SaveQRState, pause or quit.
void PlayerDataManager::SetSoundValue(float value) { m_settingData.soundValue = value; }

void PlayerDataManager::Start() {
    if (auto login = SaveSystem::LoadLoginData()) {
        // The password arrives here in plain form, already opened by SaveSystem.
        if (links.pressLogin) links.pressLogin(login->account, login->password);
    }
    if (auto fav = SaveSystem::LoadFavData()) {
        favoriteSongList.clear();
        // Null entries are left out because the id comparisons dereference every favourite.
        for (auto& s : fav->favSongListToSave)
            if (s) favoriteSongList.push_back(s);
    }
    if (auto setting = SaveSystem::LoadSettingData()) {
        m_settingData = *setting;
        if (links.setQrState) links.setQrState(m_settingData.qrState != 0);
    } else {
        // Used when the file is missing or unreadable. The defaults stay in memory until something
        // saves the settings.
        m_settingData = SettingSaveData{1, 0.5f};
        if (links.setQrState) links.setQrState(true);
    }
}

void PlayerDataManager::OnApplicationPause(bool paused) {
    // Resuming needs no work; saving is done on the way into the pause.
    if (!paused) return;
    SaveFavoriteSong();
    SaveSystem::SaveSettingData(m_settingData);
}

void PlayerDataManager::OnApplicationQuit() {
    SaveFavoriteSong();
    SaveSystem::SaveSettingData(m_settingData);
    // Comes after both saves, so the files are written before singing is stopped.
    if (links.stopSing) links.stopSing();
}

}  // namespace ktv
