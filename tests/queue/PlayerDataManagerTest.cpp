/*
 * Checks the waiting, played and favourite lists, the song now playing and the change event that
 * tells listeners about them. Without a network link, operations change the lists directly. With a
 * connected link, they send a command and leave the lists alone, and the change arrives later
 * through the local operations that a broadcast calls. Catalogue songs travel as ids and online
 * videos as JSON text, so several tests check that both forms resolve to the right record. The
 * tests count events as well as contents, because some operations fire even when nothing changes.
 */
#include <gtest/gtest.h>

#include "catalogue/SongDataJson.h"
#include "catalogue/SongDataManager.h"
#include "queue/PlayerDataManager.h"
#include "support/TestServices.h"

using namespace ktv;
using ktv::test::TestRun;

namespace {

// An empty title becomes one made from the id, so name checks have a distinct text to compare for
// each song.
SongRef Song(const std::string& id, const std::string& title = "") {
    auto s = std::make_shared<SongData>();
    s->id = id;
    s->title = title.empty() ? "歌" + id : title;
    s->add_date = "2025/2/25";
    return s;
}

SongRef OnlineVideo(const std::string& id, const std::string& title, bool live = false) {
    auto s = std::make_shared<SongData>();
    s->id = id;
    s->title = title;
    s->isYoutube = true;
    s->liveNow = live;
    return s;
}

std::vector<std::string> Ids(const std::vector<SongRef>& list) {
    std::vector<std::string> ids;
    for (auto& s : list) ids.push_back(s->id.str());
    return ids;
}

// Records the commands a networked instance sends instead of changing its lists.
struct FakeLink : QueueLink {
    bool connected = true;
    std::vector<std::string> calls;
    bool IsNetworkConnect() const override { return connected; }
    void AddSongToWaitServerRpc(const SongDataMirror& m) override { calls.push_back("wait " + m.songDataID); }
    void AddPageSongToWaitServerRpc(const SongListIDs& ids) override {
        calls.push_back("pageWait " + std::to_string(ids.length));
    }
    void AddSongToFavServerRpc(const SongDataMirror& m) override { calls.push_back("fav " + m.songDataID); }
    void AddPageSongToFavServerRpc(const SongListIDs& ids) override {
        calls.push_back("pageFav " + std::to_string(ids.length));
    }
    // Keeps the whole message besides logging its list number, so a test can play it back as the
    // host's broadcast.
    void RemoveSongServerRpc(const RemoveSongDataMirror& r) override {
        last = r;
        calls.push_back("remove " + std::to_string(r.listIndex));
    }
    void RemoveAllSongServerRpc(int32_t l) override { calls.push_back("removeAll " + std::to_string(l)); }
    void MoveSongToTopServerRpc(int32_t i) override { calls.push_back("top " + std::to_string(i)); }
    void ClearNowDataServerRpc() override { calls.push_back("clearNow"); }
    RemoveSongDataMirror last;
};

struct Queue : ::testing::Test {
    TestRun run;
    // Bound from run, so run must stay declared above it: members are initialised in order of
    // declaration.
    PlayerDataManager& pdm = *run.s().playerDataManager;
    BookHolderSong asset;
    SongRef A, B, C;
    int events = 0;
    void SetUp() override {
        for (const char* id : {"A", "B", "C", "D"}) asset.songDatas.push_back(Song(id));
        SongDataManager::Instance()->LoadDataFromAsset(&asset);
        // Taken from the manager instead of from asset, so tests can compare pointers with the
        // records that ids resolve to.
        A = SongDataManager::Instance()->GetSongDataFromAsset("A");
        B = SongDataManager::Instance()->GetSongDataFromAsset("B");
        C = SongDataManager::Instance()->GetSongDataFromAsset("C");
        ASSERT_TRUE(A && B && C);
        // Counts list operations. Tests that fill a list by plain assignment do not raise the
        // count, so it covers just the calls they make.
        pdm.OnListAdjust.Add([this] { ++events; });
    }
};

}  // namespace

TEST_F(Queue, SameSongTwiceInTheWaitListAndStartingItRemovesTheFirst) {
    pdm.AddSongToWaitList(A);
    pdm.AddSongToWaitList(B);
    pdm.AddSongToWaitList(A);
    EXPECT_EQ(Ids(pdm.waitSongList), (std::vector<std::string>{"A", "B", "A"}));
    EXPECT_TRUE(pdm.CheckInWaitList(*A));
    // Removes the first matching entry and leaves the later A waiting. Two lists change but one
    // event fires: three adds and this start make 4.
    pdm.AddSongToPlayedList(A);
    EXPECT_EQ(Ids(pdm.waitSongList), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(Ids(pdm.playedSongList), (std::vector<std::string>{"A"}));
    EXPECT_EQ(pdm.nowData, A);
    EXPECT_EQ(events, 4);
}

TEST_F(Queue, MoveToTop) {
    struct Row {
        int index;
        std::vector<std::string> expected;
        int events;
    };
    std::vector<Row> rows = {
        {2, {"C", "A", "B"}, 1},
        {1, {"B", "A", "C"}, 1},
        {0, {"A", "B", "C"}, 0},   // ignored, no event
        {3, {"A", "B", "C"}, 0},   // outside the list: nothing changes
        {-1, {"A", "B", "C"}, 0},
    };
    for (auto& r : rows) {
        // Filled afresh for each row, so no result depends on the row before. For index 2, C moves
        // to the front and A and B keep their order.
        pdm.waitSongList = {A, B, C};
        events = 0;
        pdm.MoveSongToTop(r.index);
        EXPECT_EQ(Ids(pdm.waitSongList), r.expected) << r.index;
        EXPECT_EQ(events, r.events) << r.index;
    }
}

TEST_F(Queue, FavouriteToggleAndPageAdd) {
    pdm.AddSongToFavList(A);
    EXPECT_TRUE(pdm.CheckInFavList(*A));
    pdm.AddSongToFavList(A);
    EXPECT_FALSE(pdm.CheckInFavList(*A));

    // A is a favourite again before the page is added. If the page add toggled like the single
    // add, A would drop out; instead it skips songs that are already there.
    pdm.AddSongToFavList(A);
    std::vector<SongPageItem> page = {{A, true}, {B, true}};
    events = 0;
    pdm.AddPageSongToFavList(page);
    pdm.AddPageSongToFavList(page);
    EXPECT_EQ(Ids(pdm.favoriteSongList), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(events, 2) << "one event per page";
}

TEST_F(Queue, FavouritesMatchById) {
    // Another object with the same id. Matching by pointer would miss it, and the add below would
    // append a second A instead of removing the first.
    auto copyOfA = std::make_shared<SongData>(*A);  // as restored from the save file
    pdm.favoriteSongList = {copyOfA};
    EXPECT_TRUE(pdm.CheckInFavList(*A));
    pdm.AddSongToFavList(A);
    EXPECT_TRUE(pdm.favoriteSongList.empty());
}

TEST_F(Queue, PageOperationsTakeOnlyTheShownItems) {
    // The second A is marked as not shown, so the flag decides for each item and not for the song.
    std::vector<SongPageItem> page = {{A, true}, {B, true}, {C, false}, {A, false}};
    pdm.AddPageSongToWaitList(page);
    EXPECT_EQ(Ids(pdm.waitSongList), (std::vector<std::string>{"A", "B"}));
    pdm.AddPageSongToWaitList(page);
    EXPECT_EQ(Ids(pdm.waitSongList), (std::vector<std::string>{"A", "B", "A", "B"})) << "waiting songs are appended again";
    EXPECT_EQ(events, 2);
}

TEST_F(Queue, StartingASongFromAListTakesItOutOfTheQueue) {
    pdm.waitSongList = {A, B};
    // B is not at the head, so the start has to search the list and not just drop the first entry.
    pdm.AddSongToPlayedList(B);
    EXPECT_EQ(Ids(pdm.waitSongList), (std::vector<std::string>{"A"}));
    EXPECT_EQ(pdm.playedSongList.back(), B);
    EXPECT_EQ(pdm.nowData, B);
    EXPECT_EQ(pdm.GetNowSongName(), B->title.str());
    EXPECT_EQ(pdm.GetNextSongName(), A->title.str());
}

TEST_F(Queue, NamesAreEmptyWithNothingPlayingOrWaiting) {
    EXPECT_EQ(pdm.GetNextSongName(), "");
    EXPECT_EQ(pdm.GetNowSongName(), "");
    EXPECT_FALSE(pdm.HaveWaitSong());
}

TEST_F(Queue, RemoveByRecordIdentityWhenNotNetworked) {
    // Placed second below, so a removal by id would take A from index 0 and leave this one behind.
    auto otherA = std::make_shared<SongData>(*A);  // same id, another record
    pdm.waitSongList = {A, otherA};
    pdm.RemoveSongInList(otherA, kWaitList);
    ASSERT_EQ(pdm.waitSongList.size(), 1u);
    EXPECT_EQ(pdm.waitSongList[0], A);
    struct Row {
        SongRef song;
        int list;
    };
    events = 0;
    // A song that is not waiting, then two list numbers that do not exist: nothing is removed, yet
    // each call fires, which makes 3.
    for (Row r : {Row{B, kWaitList}, Row{A, 7}, Row{A, -1}}) pdm.RemoveSongInList(r.song, r.list);
    EXPECT_EQ(pdm.waitSongList.size(), 1u);
    EXPECT_EQ(events, 3) << "a remove that finds nothing still fires";
}

TEST_F(Queue, RemoveAllAndClearNow) {
    pdm.waitSongList = {A, B};
    pdm.playedSongList = {C};
    pdm.favoriteSongList = {A};
    pdm.RemoveAllSongAtList(kWaitList);
    // An unknown list number clears nothing but still fires, hence two events for one emptied
    // list.
    pdm.RemoveAllSongAtList(5);
    EXPECT_TRUE(pdm.waitSongList.empty());
    EXPECT_EQ(pdm.playedSongList.size(), 1u);
    EXPECT_EQ(pdm.favoriteSongList.size(), 1u);
    EXPECT_EQ(events, 2);
    pdm.nowData = C;
    pdm.ClearNowData();
    EXPECT_FALSE(pdm.nowData);
    EXPECT_EQ(events, 2) << "clearing the now-playing song is not a list change";
}

TEST_F(Queue, PlayNextSongAsksTheControllerForTheHead) {
    std::vector<std::string> started;
    pdm.links.startSing = [&](const SongRef& s) { started.push_back(s->id.str()); };
    pdm.waitSongList = {B, A};
    pdm.PlayNextSong();
    EXPECT_EQ(started, (std::vector<std::string>{"B"}));
    EXPECT_EQ(pdm.waitSongList.size(), 2u) << "the head leaves when it starts, not before";
    pdm.waitSongList.clear();
    // With the queue empty the controller is not called, so the count stays at 1.
    pdm.PlayNextSong();
    EXPECT_EQ(started.size(), 1u);
}

TEST_F(Queue, SnapshotCarriesOnlineVideosAsTextAndRebuildsThem) {
    // The quotes and the ampersand in the title must survive the trip through JSON text.
    auto video = OnlineVideo("dQw4w9WgXcQ", "線上 \"影片\" & 歌", true);
    pdm.waitSongList = {A, video, B};
    pdm.playedSongList = {C};
    auto snap = pdm.GetSongListData();
    EXPECT_TRUE(run.s().log.Contains("GetListToPSync"));
    EXPECT_EQ(snap[0].length, 3);
    EXPECT_EQ(snap[0].songIDs[0], "A");
    EXPECT_FALSE(snap[0].isYT[0]);
    EXPECT_TRUE(snap[0].isYT[1]);
    EXPECT_EQ(snap[0].songIDs[1], SongDataToJson(*video));

    // Emptied so that what the lists hold afterwards can come only from the snapshot. The
    // favourite set below was not there when the snapshot was taken and must be left as it is.
    pdm.waitSongList.clear();
    pdm.playedSongList.clear();
    pdm.favoriteSongList = {B};
    events = 0;
    pdm.RefreshListClientRPC(snap);
    // Two lists are rebuilt, but listeners hear of it once.
    EXPECT_EQ(events, 1);
    EXPECT_TRUE(run.s().log.Contains("Call"));
    EXPECT_TRUE(run.s().log.Contains("Call2"));
    ASSERT_EQ(Ids(pdm.waitSongList), (std::vector<std::string>{"A", "dQw4w9WgXcQ", "B"}));
    EXPECT_EQ(pdm.waitSongList[0], A) << "catalogue songs resolve to the catalogue's record";
    EXPECT_EQ(*pdm.waitSongList[1], *video);
    EXPECT_EQ(Ids(pdm.playedSongList), (std::vector<std::string>{"C"}));
    EXPECT_EQ(Ids(pdm.favoriteSongList), (std::vector<std::string>{"B"})) << "favourites are not in the snapshot";
}

// A bad entry is skipped and the rest of the page goes in, with one event even if nothing is left.
// When the arrays do not match the length, ids and flags cannot be paired, so the whole page is
// dropped without an event.
TEST_F(Queue, HostileReferencesNeverEnterAList) {
    struct Row {
        const char* name;
        SongListIDs ids;
        std::vector<std::string> expected;
        int events;
    };
    std::vector<Row> rows = {
        {"unknown id skipped", {2, {"A", "nope"}, {false, false}}, {"A"}, 1},
        {"not a song record", {2, {"{\"id\": 5}", "B"}, {true, false}}, {"B"}, 1},
        {"not JSON", {1, {"{{{"}, {true}}, {}, 1},
        {"lengths differ: dropped", {2, {"A", "B"}, {false}}, {}, 0},
    };
    for (auto& r : rows) {
        pdm.waitSongList.clear();
        events = 0;
        pdm.AddPageSongToWaitListLocal(r.ids);
        EXPECT_EQ(Ids(pdm.waitSongList), r.expected) << r.name;
        EXPECT_EQ(events, r.events) << r.name;
        for (auto& s : pdm.waitSongList) EXPECT_TRUE(s) << r.name;
    }
}

TEST_F(Queue, NetworkedOperationsOnlySendCommands) {
    FakeLink link;
    pdm.networkManager = &link;
    auto video = OnlineVideo("vid1", "V");
    pdm.AddSongToWaitList(A);
    pdm.AddSongToWaitList(video);
    pdm.AddSongToFavList(B);
    std::vector<SongPageItem> page = {{A, true}, {B, true}, {C, false}};
    pdm.AddPageSongToWaitList(page);
    pdm.AddPageSongToFavList(page);
    pdm.RemoveSongInList(video, kWaitList);
    pdm.RemoveAllSongAtList(kPlayedList);
    pdm.MoveSongToTop(0);
    pdm.MoveSongToTop(2);
    pdm.ClearNowData();
    // Ten operations give nine commands: moving index 0 to the top changes nothing and is not
    // sent. The pages have length 2 because the item that is not shown is left out, and removals
    // carry the list number, 0 for waiting and 1 for played.
    EXPECT_EQ(link.calls, (std::vector<std::string>{"wait A", "wait " + SongDataToJson(*video), "fav B", "pageWait 2",
                                                     "pageFav 2", "remove 0", "removeAll 1", "top 2", "clearNow"}));
    EXPECT_TRUE(pdm.waitSongList.empty());
    EXPECT_TRUE(pdm.favoriteSongList.empty());
    EXPECT_EQ(events, 0);

    // The host's broadcast of that removal finds the video by the id inside its text form.
    pdm.waitSongList = {A, OnlineVideo("vid1", "V, another record")};
    pdm.RemoveSongLocal(link.last);
    EXPECT_EQ(Ids(pdm.waitSongList), (std::vector<std::string>{"A"}));
}

TEST_F(Queue, LocalOperationsFromBroadcasts) {
    pdm.InsertToWaitList(A);
    pdm.InsertToWaitList(B);
    EXPECT_EQ(Ids(pdm.waitSongList), (std::vector<std::string>{"B", "A"}));
    pdm.RemoveSongLocal({"A", kWaitList, false});
    pdm.RemoveSongLocal({"Z", kWaitList, false});
    pdm.RemoveSongLocal({"not json", kWaitList, true});
    EXPECT_EQ(Ids(pdm.waitSongList), (std::vector<std::string>{"B"}));
    // Two inserts and three removals, two of which find nothing: a broadcast fires whether or not
    // it changes the list.
    EXPECT_EQ(events, 5);
}

TEST_F(Queue, StartingTheHeadWhileItLeavesTheListKeepsTheRightSong) {
    // The controller starts the head it was given; the start removes that entry from the
    // list, so the reference handed over must not follow the slot to the next song.
    pdm.links.startSing = [&](const SongRef& s) { pdm.AddSongToPlayedList(s); };
    // Two different songs are needed here: once B leaves, slot 0 holds C, and a reference tied to
    // the slot would make C the song now playing.
    pdm.waitSongList = {B, C};
    pdm.PlayNextSong();
    EXPECT_EQ(pdm.nowData, B);
    EXPECT_EQ(Ids(pdm.waitSongList), (std::vector<std::string>{"C"}));
    EXPECT_EQ(Ids(pdm.playedSongList), (std::vector<std::string>{"B"}));
}
