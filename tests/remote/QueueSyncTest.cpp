/*
 * Checks that the song lists of a box and its phones stay the same over the network. A screen
 * operation on one PlayerDataManager is sent to the box, which broadcasts it, and the instances,
 * the sender included, change their lists when the broadcast arrives. Tests therefore call Settle
 * or Pump between an operation and its checks; the sole exception is the box with its host
 * stopped, which changes its list at once. A phone that joins gets the box's waiting and played
 * lists in place of its own. The last test checks the table of remote calls that carries all this.
 */
#include <gtest/gtest.h>

#include "LanTestSupport.h"
#include "catalogue/SongDataJson.h"
#include "remote/net/NetCallTable.h"
#include "singing/GameManager.h"
#include "singing/SingPanelManager.h"

using namespace ktv;
using namespace ktv::lantest;

namespace {

struct QueueSync : LanFixture {};

TEST_F(QueueSync, JoinTransferReplacesThePhonesListsButNotItsFavourites) {
    box.waitSongList = {Cat("A"), Cat("B")};
    box.playedSongList = {Cat("C")};
    // Built by hand and not with AddPhone, so that its lists and its listener are in place before
    // it connects.
    phones.push_back(std::make_unique<Phone>(*s.netIo, s.frame, s.networkManager->ServerPort()));
    Phone& p = *phones.back();
    p.pdm.waitSongList = {Cat("E")};
    p.pdm.playedSongList = {Cat("D"), Cat("E")};
    // Favourites belong to the phone: the join transfer leaves them alone while it replaces the
    // other two lists.
    p.pdm.favoriteSongList = {Cat("D")};
    int events = 0;
    p.pdm.OnListAdjust.Add([&] { ++events; });
    ASSERT_TRUE(p.net.StartClient());
    ASSERT_TRUE(Pump([&] { return events > 0; }));
    EXPECT_EQ(Ids(p.pdm.waitSongList), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(Ids(p.pdm.playedSongList), (std::vector<std::string>{"C"}));
    EXPECT_EQ(Ids(p.pdm.favoriteSongList), (std::vector<std::string>{"D"}));
    // One event for the whole transfer. Both lists are checked right after it, so a screen that
    // redraws on the event finds them complete.
    EXPECT_EQ(events, 1);
    // The box's own connection got no transfer: its lists are what they were.
    EXPECT_EQ(Ids(box.waitSongList), (std::vector<std::string>{"A", "B"}));
}

TEST_F(QueueSync, EmptyBoxQueueEmptiesAJoiningPhone) {
    phones.push_back(std::make_unique<Phone>(*s.netIo, s.frame, s.networkManager->ServerPort()));
    Phone& p = *phones.back();
    // Songs are put in first, so that an empty transfer has something to clear; treating empty
    // lists as nothing to send would leave them here.
    p.pdm.waitSongList = {Cat("E")};
    p.pdm.playedSongList = {Cat("D")};
    bool changed = false;
    p.pdm.OnListAdjust.Add([&] { changed = true; });
    ASSERT_TRUE(p.net.StartClient());
    ASSERT_TRUE(Pump([&] { return changed; }));
    EXPECT_TRUE(p.pdm.waitSongList.empty());
    EXPECT_TRUE(p.pdm.playedSongList.empty());
}

// Each row runs one screen operation on the sender, then checks that every instance holds
// the same lists, equal to the expected ones.
struct OpRow {
    const char* name;
    int sender;  // 0 the box, 1 or 2 a phone
    std::function<void(PlayerDataManager&, LanFixture&)> op;
    // Ids expected in the three lists after this row, on top of what the earlier rows did.
    std::vector<std::string> wait, played, fav;
};

// The rows build on each other: a row starts from the lists the row before it left, so adding,
// removing or moving one changes what later rows must expect.
TEST_F(QueueSync, EveryOperationReachesEveryInstanceInTheBoxsOrder) {
    Phone& p1 = AddPhone();
    Phone& p2 = AddPhone();
    // The position here is the sender number in the rows: 0 the box, 1 and 2 the phones.
    std::vector<PlayerDataManager*> all{&box, &p1.pdm, &p2.pdm};
    // Builds a page of visible slots plus a hidden one holding E. E is in no expected list, so a
    // page call that ignored the visible flag would fail its row.
    auto page = [](LanFixture& f, std::vector<std::string> ids) {
        std::vector<SongPageItem> items;
        for (auto& id : ids) items.push_back({f.Cat(id), true});
        items.push_back({f.Cat("E"), false});  // a hidden slot of a last page
        return items;
    };
    // Moving index 2 of A, B, C, D to the top takes C out and puts it first, giving C, A, B, D.
    // Clearing goes by code: 0 empties the waiting list, 2 the favourites, and 3 must leave the
    // lists as they are.
    std::vector<OpRow> rows = {
        {"add", 1, [](PlayerDataManager& q, LanFixture& f) { q.AddSongToWaitList(f.Cat("A")); }, {"A"}, {}, {}},
        {"add from box", 0, [](PlayerDataManager& q, LanFixture& f) { q.AddSongToWaitList(f.Cat("B")); },
         {"A", "B"}, {}, {}},
        {"page", 2,
         [&](PlayerDataManager& q, LanFixture& f) {
             auto items = page(f, {"C", "D"});
             q.AddPageSongToWaitList(items);
         },
         {"A", "B", "C", "D"}, {}, {}},
        {"move to top", 1, [](PlayerDataManager& q, LanFixture&) { q.MoveSongToTop(2); },
         {"C", "A", "B", "D"}, {}, {}},
        {"fav", 2, [](PlayerDataManager& q, LanFixture& f) { q.AddSongToFavList(f.Cat("B")); },
         {"C", "A", "B", "D"}, {}, {"B"}},
        {"fav page keeps existing", 1,
         [&](PlayerDataManager& q, LanFixture& f) {
             // B is a favourite already. A page adds what is missing and keeps B, whereas adding B
             // as a single song, as the next row does, takes it out again.
             auto items = page(f, {"B", "A"});
             q.AddPageSongToFavList(items);
         },
         {"C", "A", "B", "D"}, {}, {"B", "A"}},
        {"fav toggles off", 0, [](PlayerDataManager& q, LanFixture& f) { q.AddSongToFavList(f.Cat("B")); },
         {"C", "A", "B", "D"}, {}, {"A"}},
        {"remove", 2, [](PlayerDataManager& q, LanFixture& f) { q.RemoveSongInList(f.Cat("A"), 0); },
         {"C", "B", "D"}, {}, {"A"}},
        {"clear code 3 changes nothing", 1, [](PlayerDataManager& q, LanFixture&) { q.RemoveAllSongAtList(3); },
         {"C", "B", "D"}, {}, {"A"}},
        {"clear favourites", 1, [](PlayerDataManager& q, LanFixture&) { q.RemoveAllSongAtList(2); },
         {"C", "B", "D"}, {}, {}},
        {"clear wait", 0, [](PlayerDataManager& q, LanFixture&) { q.RemoveAllSongAtList(0); }, {}, {}, {}},
    };
    for (auto& r : rows) {
        PlayerDataManager& sender = *all[static_cast<size_t>(r.sender)];
        // Copied before the operation, to show below that the sender does not change its own list
        // ahead of the box.
        auto before = Ids(sender.waitSongList);
        r.op(sender, *this);
        // Networked, nothing changes until the box's broadcast comes back.
        EXPECT_EQ(Ids(sender.waitSongList), before) << r.name;
        Settle();
        // The sender is checked like the others: an operation applied both locally and from the
        // broadcast would show up as a doubled song.
        for (size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(Ids(all[i]->waitSongList), r.wait) << r.name << " on instance " << i;
            EXPECT_EQ(Ids(all[i]->playedSongList), r.played) << r.name << " on instance " << i;
            EXPECT_EQ(Ids(all[i]->favoriteSongList), r.fav) << r.name << " on instance " << i;
        }
    }
}

TEST_F(QueueSync, OnlineVideoFromAPhoneArrivesWholeOnTheBox) {
    Phone& p = AddPhone();
    auto video = std::make_shared<SongData>();
    // This id is not in the catalogue, so the box cannot look the song up and has to get its data
    // from the phone.
    video->id = "yt:dQw4w9WgXcQ";
    video->title = "線上影片";
    video->singer = "某人";
    video->isYoutube = true;
    p.pdm.AddSongToWaitList(video);
    Settle();
    ASSERT_EQ(box.waitSongList.size(), 1u);
    // Comparing the JSON covers all the fields that are serialised, not just the id.
    EXPECT_EQ(SongDataToJson(*box.waitSongList[0]), SongDataToJson(*video));
    EXPECT_EQ(Ids(p.pdm.waitSongList), (std::vector<std::string>{"yt:dQw4w9WgXcQ"}));
    // Queueing the video must not add it to the catalogue.
    EXPECT_EQ(Cat("yt:dQw4w9WgXcQ"), nullptr);
}

TEST_F(QueueSync, ReferencesThatNameNothingAddNothingAnywhere) {
    Phone& p = AddPhone();
    // Cleared so that the message looked for below can only come from these calls.
    s.log.Clear();
    // The calls go straight to the network layer, past the phone's own list code. The flag tells
    // how the text is read: false for a catalogue id, true for a song as JSON.
    p.net.AddSongToWaitServerRpc(SongDataMirror{"not-in-catalogue", false});
    p.net.AddSongToWaitServerRpc(SongDataMirror{"{\"broken json", true});
    // Valid JSON, but an array and not an object, so it parses and still describes no song.
    p.net.mPlayer->AddSongToTopServerRpc(SongDataMirror{"[1,2,3]", true});
    SongListIDs uneven;
    // Two ids with one flag: the second song has no flag to go with it, and the whole page is
    // dropped, A included.
    uneven.length = 2;
    uneven.songIDs = {"A", "B"};
    uneven.isYT = {false};
    p.net.AddPageSongToWaitServerRpc(uneven);
    Settle();
    EXPECT_TRUE(box.waitSongList.empty());
    EXPECT_TRUE(p.pdm.waitSongList.empty());
    EXPECT_TRUE(s.log.Contains("Song id not in the catalogue: not-in-catalogue"));
    // The connection survived the bad calls.
    EXPECT_TRUE(p.net.IsClientConnected());
}

TEST_F(QueueSync, SingRequestWhileSingingGoesToTheHeadEverywhere) {
    Phone& p = AddPhone();
    // Filled by hand on both sides, because the phone joined while the box's lists were still
    // empty and nothing sends these later.
    box.waitSongList = {Cat("A"), Cat("B")};
    p.pdm.waitSongList = {Cat("A"), Cat("B")};
    // An active SingCanvas is what marks the box as singing; without it the same request starts
    // the song, as the next test shows.
    s.gameManager->SingCanvas.SetActive(true);
    p.net.StartSingFromClient(*Cat("C"));
    Settle();
    EXPECT_EQ(Ids(box.waitSongList), (std::vector<std::string>{"C", "A", "B"}));
    EXPECT_EQ(Ids(p.pdm.waitSongList), (std::vector<std::string>{"C", "A", "B"}));
    // Nothing was started, so nothing may have moved to the played list.
    EXPECT_TRUE(box.playedSongList.empty());
}

TEST_F(QueueSync, SingRequestWhileIdleStartsOnTheBoxAndMovesToPlayedEverywhere) {
    Phone& p = AddPhone();
    box.waitSongList = {Cat("A"), Cat("B")};
    p.pdm.waitSongList = {Cat("A"), Cat("B")};
    // B is second in the queue, so this also shows that the requested song is taken out from its
    // place and not simply the first one.
    p.net.StartSingFromClient(*Cat("B"));
    Settle();
    // Phone and box must agree on the current song as well as on the lists.
    for (PlayerDataManager* q : {&box, &p.pdm}) {
        EXPECT_EQ(Ids(q->waitSongList), (std::vector<std::string>{"A"}));
        EXPECT_EQ(Ids(q->playedSongList), (std::vector<std::string>{"B"}));
        ASSERT_NE(q->nowData, nullptr);
        EXPECT_EQ(q->nowData->id, "B");
    }
    EXPECT_TRUE(s.gameManager->SingCanvas.activeSelf());
}

TEST_F(QueueSync, SendDataOnlyFromTheOwnerStartsAtOnce) {
    Phone& p = AddPhone();
    s.gameManager->SingCanvas.SetActive(true);  // unlike a sing request, this starts at once
    // A phone sending on the box's player object is refused by the layer.
    auto* boxsObject = dynamic_cast<PlayerDataSync*>(p.net.PlayerObject(NetworkManager::kLocalConnection));
    ASSERT_NE(boxsObject, nullptr);
    // D is sent on the foreign object and E on the phone's own, so E alone in the played lists
    // shows that the first call was refused and the second went through.
    boxsObject->ClientSendData(SongDataToJson(*Cat("D")));
    p.net.SendDataToServer(*Cat("E"));
    Settle();
    EXPECT_EQ(Ids(box.playedSongList), (std::vector<std::string>{"E"}));
    EXPECT_EQ(Ids(p.pdm.playedSongList), (std::vector<std::string>{"E"}));
}

TEST_F(QueueSync, PlaybackPositionFromAPhoneSeeksTheBox) {
    Phone& p = AddPhone();
    std::vector<float> seeks;
    // Subscribed before the call is sent, so the seek cannot be missed.
    s.singPanelManager->OnProgressChange.Add([&](float v) { seeks.push_back(v); });
    p.net.SetProgressServerRpc(0.25f);
    ASSERT_TRUE(Pump([&] { return !seeks.empty(); }));
    // 0.25 and 0.75 have exact float values, so the position arrives unrounded and the plain ==
    // further down is sound.
    EXPECT_FLOAT_EQ(seeks[0], 0.25f);
    EXPECT_FLOAT_EQ(s.singPanelManager->nowVideoProgress, 0.25f);
    // The box publishes its own position through its local link; phones' copies follow.
    s.networkManager->PublishVideoProgress(0.75f);
    auto* boxsObject = dynamic_cast<PlayerDataSync*>(p.net.PlayerObject(NetworkManager::kLocalConnection));
    ASSERT_NE(boxsObject, nullptr);
    // Waits on the phone's copy of the box's object, which gets the new value some time after the
    // box publishes it.
    ASSERT_TRUE(Pump([&] { return boxsObject->videoProgress.Get() == 0.75f; }));
}

TEST_F(QueueSync, NotNetworkedAppliesAtOnceAndSendsNothing) {
    // With the host stopped no broadcast can come back, so the song has to be in the list as soon
    // as the call returns, without Settle.
    s.networkManager->StopHost();
    EXPECT_FALSE(box.IsNetworkConnect());
    box.AddSongToWaitList(Cat("A"));
    EXPECT_EQ(Ids(box.waitSongList), (std::vector<std::string>{"A"}));
}

TEST(CallTable, EveryCallHasItsOwnIdAndTheIdIsTheSignaturesHash) {
    auto table = BasicNetworkManager::CallTable();
    ASSERT_NE(table, nullptr);
    // The id is the hash of the full signature text, so renaming a method or changing its
    // parameter type changes the id, and both ends must then be built from the same signatures.
    const auto* entry = table->Find(Fnv1a32("System.Void PlayerDataSync::AddSongToTopServerRpc(SongDataMirror)"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, "AddSongToTopServerRpc");
    EXPECT_EQ(entry->kind, CallKind::Command);
    const auto* send = table->Find(PlayerDataSyncCalls::ClientSendData.hash);
    ASSERT_NE(send, nullptr);
    // This flag is what has a phone's ClientSendData on the box's object refused in the test
    // above.
    EXPECT_TRUE(send->ownerOnly);
    // 24 calls of the queue, 10 of the remote panel: a collision would have aborted the build of the table.
    EXPECT_EQ(table->Size(), 34u);
}

}  // namespace
