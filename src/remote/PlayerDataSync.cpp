/*
 * Sends queue and singing requests over the network and carries them out where they arrive. A
 * queue change takes two steps: a ServerRpc command reaches the server, whose handler sends the
 * matching ClientRpc broadcast, and the broadcast's handler changes the receiver's
 * PlayerDataManager. Sending a command therefore changes no list by itself. Sing requests and the
 * playback position also act on the server's GameManager, and a joining client gets both lists
 * through a targeted call. RegisterCalls connects each call to its handler.
 */
#include "remote/PlayerDataSync.h"

#include "app/Log.h"
#include "catalogue/SongDataJson.h"
#include "queue/PlayerDataManager.h"
#include "remote/BasicNetworkManager.h"
#include "remote/net/NetCallTable.h"
#include "singing/GameManager.h"
#include "singing/SingPanelManager.h"

namespace ktv {

namespace C = PlayerDataSyncCalls;

// The position starts at 0. The callback captures this and passes each reported change to
// OnProgressChanged.
PlayerDataSync::PlayerDataSync()
    : videoProgress(*this, kVideoProgressValue, 0.0f,
                    [this](const float& oldValue, const float& newValue) { OnProgressChanged(oldValue, newValue); }) {}

PlayerDataSync::~PlayerDataSync() { ForgetLink(); }

// Clears the manager's link only if it points here, since the end of another player's object must
// not cut the local one. The cast gives null for a different kind of manager, and then nothing
// happens.
void PlayerDataSync::ForgetLink() {
    if (auto* m = dynamic_cast<BasicNetworkManager*>(Manager()); m && m->mPlayer == this) m->mPlayer = nullptr;
}

PlayerDataManager* PlayerDataSync::DataManager() {
    // A manager assigned beforehand is kept. Otherwise the instance is looked up and remembered;
    // if there is none yet, the result is null and the next call tries again.
    if (!dataManager) dataManager = PlayerDataManager::Instance();
    return dataManager;
}

void PlayerDataSync::OnStartLocalPlayer() {
    DataManager();
    // The manager that made this object: in the app that is BasicNetworkManager::singleton.
    if (auto* m = dynamic_cast<BasicNetworkManager*>(Manager())) m->mPlayer = this;
}

void PlayerDataSync::OnStopClient() { ForgetLink(); }

// ---- commands as the sender issues them

void PlayerDataSync::AddSongToWaitServerRpc(const SongDataMirror& song) {
    SendCommand(C::AddSongToWaitServerRpc, SongDataMirrorWire(song));
}
void PlayerDataSync::AddSongToTopServerRpc(const SongDataMirror& song) {
    SendCommand(C::AddSongToTopServerRpc, SongDataMirrorWire(song));
}
void PlayerDataSync::MoveSongToTopServerRpc(int32_t songIndex) { SendCommand(C::MoveSongToTopServerRpc, songIndex); }
void PlayerDataSync::AddPageSongToWaitServerRpc(const SongListIDs& ids) {
    SendCommand(C::AddPageSongToWaitServerRpc, SongListIDsWire(ids));
}
void PlayerDataSync::AddSongToFavServerRpc(const SongDataMirror& song) {
    SendCommand(C::AddSongToFavServerRpc, SongDataMirrorWire(song));
}
void PlayerDataSync::AddPageSongToFavServerRpc(const SongListIDs& ids) {
    SendCommand(C::AddPageSongToFavServerRpc, SongListIDsWire(ids));
}
void PlayerDataSync::RemoveSongServerRpc(const RemoveSongDataMirror& record) {
    SendCommand(C::RemoveSongServerRpc, RemoveSongDataMirrorWire(record));
}
void PlayerDataSync::RemoveAllSongServerRpc(int32_t listIndex) { SendCommand(C::RemoveAllSongServerRpc, listIndex); }
void PlayerDataSync::ClearNowDataServerRpc() { SendCommand(C::ClearNowDataServerRpc); }
void PlayerDataSync::StartSingFromClientServerRPC(const SongDataMirror& song) {
    SendCommand(C::StartSingFromClientServerRPC, SongDataMirrorWire(song));
}
void PlayerDataSync::StarSingServerRpc(const SongDataMirror& song) {
    SendCommand(C::StarSingServerRpc, SongDataMirrorWire(song));
}
// Sends text as given; SendDataToServer is the route that checks for an active client and builds
// the JSON.
void PlayerDataSync::ClientSendData(const std::string& songDataJson) { SendCommand(C::ClientSendData, songDataJson); }
void PlayerDataSync::SetProgressServerRpc(float progress) { SendCommand(C::SetProgressServerRpc, progress); }

// ---- local operations

void PlayerDataSync::SendDataToServer(const SongData& data) {
    if (!IsClient()) {
        Debug::LogWarning("SendDataToServer called when the client is not active");
        return;
    }
    // The whole record travels as JSON, so the server can start the song without resolving a
    // reference.
    ClientSendData(SongDataToJson(data));
}

void PlayerDataSync::StartSingFromClient(const SongData& songData) {
    if (!IsClient()) {
        Debug::LogWarning("StartSingFromClient called when the client is not active");
        return;
    }
    // Only the mirror is sent; the server later resolves the song from its songDataID and
    // isYoutube.
    StartSingFromClientServerRPC(PlayerDataManager::ToMirror(songData));
}

void PlayerDataSync::SendSongListToClient(int32_t connection) {
    if (!IsServer()) {
        Debug::LogWarning("SendSongListToClient called when the server is not active");
        return;
    }
    PlayerDataManager* pdm = DataManager();
    if (!pdm) return;
    auto lists = pdm->GetSongListData();
    // Keep the order of the two lists: the receiver hands them to RefreshListClientRPC in the
    // order sent.
    std::vector<SongListIDsWire> wire{SongListIDsWire(lists[0]), SongListIDsWire(lists[1])};
    SendTargeted(connection, C::LoadSongListFromServer, wire);
}

void PlayerDataSync::OnProgressChanged(float, float newProgress) {
    // Without a sing panel the new position is not shown anywhere, and that is not an error.
    if (GameManager* gm = GameManager::Instance(); gm && gm->singPanel) gm->singPanel->nowVideoProgress = newProgress;
}

// ---- handlers where a call arrives

void PlayerDataSync::OnAddSongToWaitServerRpc(const SongDataMirrorWire& song) {
    // No list is touched here; the song is added by the handler of AddSongToWaitClientRpc.
    SendBroadcast(C::AddSongToWaitClientRpc, song);
}

void PlayerDataSync::OnAddSongToTopServerRpc(const SongDataMirrorWire& song) {
    SendBroadcast(C::AddSongToTopClientRpc, song);
}

void PlayerDataSync::OnStartSingFromClientServerRPC(const SongDataMirrorWire& song) {
    GameManager* gm = GameManager::Instance();
    // The box's own requests go out on the object this one arrived on, through its local client.
    if (gm && gm->SingCanvas.activeSelf())
        AddSongToTopServerRpc(song);
    else
        StarSingServerRpc(song);
}

void PlayerDataSync::OnStarSingServerRpc(const SongDataMirrorWire& song) {
    // Resolved before anything else happens, so a song unknown here is neither started nor
    // announced to the clients.
    SongRef resolved = PlayerDataManager::ResolveSongReference(song.songDataID, song.isYoutube);
    if (!resolved) {
        Debug::LogWarning("StarSingServerRpc: the song could not be resolved; nothing started");
        return;
    }
    // The server starts the song here, because the broadcast's handler returns at once on a
    // server.
    if (GameManager* gm = GameManager::Instance()) gm->StartSingPrepare(resolved);
    SendBroadcast(C::StarSingClientRpc, song);
}

void PlayerDataSync::OnStarSingClientRpc(const SongDataMirrorWire& song) {
    if (IsServer()) return;  // the box has started it already, on its server side
    // Each client resolves the reference for itself; one that cannot leaves its played list
    // unchanged.
    SongRef resolved = PlayerDataManager::ResolveSongReference(song.songDataID, song.isYoutube);
    if (!resolved) return;
    if (PlayerDataManager* pdm = DataManager()) pdm->AddSongToPlayedList(resolved);
}

void PlayerDataSync::OnClientSendData(const std::string& songDataJson) {
    Debug::Log(songDataJson);
    std::string error;
    // Text that is not a song record gives an empty result, with the reason in error, and nothing
    // is started.
    auto song = SongDataFromJson(songDataJson, &error);
    if (!song) {
        Debug::LogWarning("ClientSendData: not a song record: " + error);
        return;
    }
    if (GameManager* gm = GameManager::Instance()) gm->StartSing(std::make_shared<SongData>(std::move(*song)));
}

void PlayerDataSync::OnLoadSongListFromServer(const std::vector<SongListIDsWire>& lists) {
    // Copies the wire records into the plain type that RefreshListClientRPC takes.
    std::vector<SongListIDs> plain(lists.begin(), lists.end());
    if (PlayerDataManager* pdm = DataManager()) pdm->RefreshListClientRPC(plain);
}

void PlayerDataSync::OnSetProgressServerRpc(float progress) {
    // The shared value takes the position first, then the panel here is asked to move to it.
    // Without a panel only the value changes.
    videoProgress.Set(progress);
    if (GameManager* gm = GameManager::Instance(); gm && gm->singPanel) gm->singPanel->TrySkipFromClien(progress);
}

// Most queue calls come in pairs: the command's lambda passes its argument on unchanged as a
// broadcast, and the broadcast's lambda applies it locally. A new queue call needs both
// descriptors in PlayerDataSyncCalls and both entries here; with the second missing, the change
// would be relayed but not applied.
void PlayerDataSync::RegisterCalls(NetCallTable& t) {
    using S = PlayerDataSync;
    // The handlers below take these two helpers by value, as they run long after this function has
    // returned.
    auto pdm = [](S& self) { return self.DataManager(); };
    auto resolve = [](const SongDataMirror& m) { return PlayerDataManager::ResolveSongReference(m.songDataID, m.isYoutube); };

    t.Add<S>(C::AddSongToWaitServerRpc, [](S& s, const SongDataMirrorWire& m) { s.OnAddSongToWaitServerRpc(m); });
    t.Add<S>(C::AddSongToWaitClientRpc, [=](S& s, const SongDataMirrorWire& m) {
        // Resolving happens on each receiver, so a song that one of them cannot resolve is missing
        // from that list only.
        SongRef song = resolve(m);
        if (!song) {
            Debug::LogWarning("AddSongToWaitClientRpc: empty song, nothing added");
            return;
        }
        if (auto* p = pdm(s)) p->AddSongToWaitListLocal(song);
    });
    t.Add<S>(C::AddSongToTopServerRpc, [](S& s, const SongDataMirrorWire& m) { s.OnAddSongToTopServerRpc(m); });
    t.Add<S>(C::AddSongToTopClientRpc, [=](S& s, const SongDataMirrorWire& m) {
        if (SongRef song = resolve(m))
            if (auto* p = pdm(s)) p->InsertToWaitList(song);
    });
    t.Add<S>(C::MoveSongToTopServerRpc, [](S& s, const int32_t& i) { s.SendBroadcast(C::MoveSongToTopClientRpc, i); });
    // The index is checked against the receiver's own list: with three songs waiting, 0 to 2 are
    // moved, while 3 and -1 are ignored.
    t.Add<S>(C::MoveSongToTopClientRpc, [=](S& s, const int32_t& i) {
        auto* p = pdm(s);
        // An index that an earlier change pushed outside this list names nothing here.
        if (p && i >= 0 && static_cast<size_t>(i) < p->waitSongList.size()) p->GoTopOfWaitList(i);
    });
    t.Add<S>(C::AddPageSongToWaitServerRpc,
             [](S& s, const SongListIDsWire& ids) { s.SendBroadcast(C::AddPageSongToWaitClientRpc, ids); });
    // A page stays a set of ids all the way to PlayerDataManager; only the single-song calls
    // resolve a song here.
    t.Add<S>(C::AddPageSongToWaitClientRpc, [=](S& s, const SongListIDsWire& ids) {
        if (auto* p = pdm(s)) p->AddPageSongToWaitListLocal(ids);
    });
    t.Add<S>(C::AddSongToFavServerRpc,
             [](S& s, const SongDataMirrorWire& m) { s.SendBroadcast(C::AddSongToFavClientRpc, m); });
    t.Add<S>(C::AddSongToFavClientRpc, [=](S& s, const SongDataMirrorWire& m) {
        if (SongRef song = resolve(m))
            if (auto* p = pdm(s)) p->AddSongToFavListLocal(song);
    });
    t.Add<S>(C::AddPageSongToFavServerRpc,
             [](S& s, const SongListIDsWire& ids) { s.SendBroadcast(C::AddPageSongToFavClientRpc, ids); });
    t.Add<S>(C::AddPageSongToFavClientRpc, [=](S& s, const SongListIDsWire& ids) {
        if (auto* p = pdm(s)) p->AddPageSongToFavListLocal(ids);
    });
    t.Add<S>(C::RemoveSongServerRpc,
             [](S& s, const RemoveSongDataMirrorWire& r) { s.SendBroadcast(C::RemoveSongClientRpc, r); });
    t.Add<S>(C::RemoveSongClientRpc, [=](S& s, const RemoveSongDataMirrorWire& r) {
        if (auto* p = pdm(s)) p->RemoveSongLocal(r);
    });
    t.Add<S>(C::RemoveAllSongServerRpc, [](S& s, const int32_t& i) { s.SendBroadcast(C::RemoveAllSongClientRpc, i); });
    t.Add<S>(C::RemoveAllSongClientRpc, [=](S& s, const int32_t& i) {
        if (auto* p = pdm(s)) p->RemoveAllSongLocal(i);
    });
    t.Add<S>(C::ClearNowDataServerRpc, [](S& s) { s.SendBroadcast(C::ClearNowDataClientRpc); });
    t.Add<S>(C::ClearNowDataClientRpc, [=](S& s) {
        if (auto* p = pdm(s)) p->ClearNowDataLocal();
    });
    // The calls from here on do not follow the plain relay. The sing requests run server logic
    // first, ClientSendData and SetProgressServerRpc send no broadcast, and LoadSongListFromServer
    // goes to one connection.
    t.Add<S>(C::StartSingFromClientServerRPC,
             [](S& s, const SongDataMirrorWire& m) { s.OnStartSingFromClientServerRPC(m); });
    t.Add<S>(C::StarSingServerRpc, [](S& s, const SongDataMirrorWire& m) { s.OnStarSingServerRpc(m); });
    t.Add<S>(C::StarSingClientRpc, [](S& s, const SongDataMirrorWire& m) { s.OnStarSingClientRpc(m); });
    t.Add<S>(C::ClientSendData, [](S& s, const std::string& json) { s.OnClientSendData(json); });
    t.Add<S>(C::LoadSongListFromServer,
             [](S& s, const std::vector<SongListIDsWire>& lists) { s.OnLoadSongListFromServer(lists); });
    t.Add<S>(C::SetProgressServerRpc, [](S& s, const float& v) { s.OnSetProgressServerRpc(v); });
}

}  // namespace ktv
