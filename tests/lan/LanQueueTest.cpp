// Start-up, join transfer and queue agreement of several instances on one simulated LAN.
#include <random>

#include "LanTestFixture.h"
#include "catalogue/CatalogueAsset.h"
#include "catalogue/SongDataManager.h"
#include "queue/PlayerDataManager.h"

namespace ktv::lan {
namespace {

using LanStartup = LanFixture;
using LanQueue = LanFixture;

const char* kNoHostToast = "未發現其他主機端，已啟動本地伺服器";

TEST_F(LanStartup, ABoxStartedLaterJoinsTheOneAlreadyHosting) {
    ASSERT_TRUE(Up(2));
    NodeProcess& first = Start(1, "box");
    ASSERT_TRUE(WaitRole(first, "host"));
    NodeProcess& second = Start(2, "box");
    ASSERT_TRUE(WaitRole(second, "client"));
    auto state = second.State();
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["address"], LanSim::Address(1));
    EXPECT_TRUE(first.HasToast(kNoHostToast));
    EXPECT_TRUE(second.HasToast("自動連線本地伺服器"));
    EXPECT_FALSE(second.HasToast(kNoHostToast));
}

TEST_F(LanStartup, TwoBoxesStartedTogetherEndHostingOrOneJoinsTheOther) {
    ASSERT_TRUE(Up(2));
    NodeProcess& a = Start(1, "box");
    NodeProcess& b = Start(2, "box");
    // Whichever hears the other's first broadcast within its own five seconds joins it;
    // otherwise both host. Never both clients, never a client of an address that is not hosting.
    Json sa, sb;
    auto settled = [](const Json& s) { return s.value("role", "") != "none"; };
    ASSERT_TRUE(a.WaitState(settled, kJoinTimeout, &sa)) << sa.dump();
    ASSERT_TRUE(b.WaitState(settled, kJoinTimeout, &sb)) << sb.dump();
    std::string ra = sa["role"], rb = sb["role"];
    ASSERT_FALSE(ra == "client" && rb == "client");
    if (ra == "client") {
        EXPECT_EQ(sa["address"], LanSim::Address(2));
    }
    if (rb == "client") {
        EXPECT_EQ(sb["address"], LanSim::Address(1));
    }
    if (ra == "host" && rb == "host") {
        EXPECT_TRUE(a.HasToast(kNoHostToast));
        EXPECT_TRUE(b.HasToast(kNoHostToast));
    }
}

TEST_F(LanQueue, EachJoiningPhoneReceivesTheBoxsLists) {
    ASSERT_TRUE(Up(4));
    NodeProcess& box = Start(1, "box");
    ASSERT_TRUE(WaitRole(box, "host"));
    std::vector<std::string> wait(catalogue.ids.begin(), catalogue.ids.begin() + 5);
    for (auto& id : wait) box.Send({{"op", "add"}, {"id", id}});
    box.Send({{"op", "add"}, {"id", wait[1]}});  // the same song twice stays twice
    wait.push_back(wait[1]);
    ASSERT_TRUE(box.WaitState([&](const Json& s) { return IdsOf(s, "wait") == wait; }, 5s));

    std::vector<NodeProcess*> phones;
    for (int host = 2; host <= 4; ++host) phones.push_back(&Start(host, "phone"));
    for (auto* phone : phones) ASSERT_TRUE(WaitRole(*phone, "client"));
    EXPECT_TRUE(AllShow("wait", wait));
    // Each arrival is greeted on the box with its own connection number.
    for (int n = 1; n <= 3; ++n) EXPECT_TRUE(box.HasToast("使用者編號" + std::to_string(n) + "已連線")) << n;
    // A change after the joins reaches all four.
    phones[2]->Send({{"op", "top"}, {"index", 3}});
    std::vector<std::string> moved = wait;
    std::rotate(moved.begin(), moved.begin() + 3, moved.begin() + 4);
    EXPECT_TRUE(AllShow("wait", moved));
}

TEST_F(LanQueue, ConcurrentAddsFromEveryInstanceKeepEachSendersOrder) {
    ASSERT_TRUE(Up(5));
    ASSERT_TRUE(BoxAndPhones(4));
    constexpr int kEach = 20;
    std::vector<std::vector<std::string>> sent(all.size());
    for (int k = 0; k < kEach; ++k)
        for (size_t n = 0; n < all.size(); ++n) {
            const std::string& id = catalogue.ids[(n * kEach + size_t(k)) % catalogue.ids.size()];
            sent[n].push_back(id);
            all[n]->Send({{"op", "add"}, {"id", id}});
        }
    Json boxState;
    // A bound, not a speed goal: on a loaded two-core machine the adds take several seconds.
    ASSERT_TRUE(all[0]->WaitState([&](const Json& s) { return s["wait"].size() == all.size() * kEach; }, 30s,
                                  &boxState))
        << boxState.dump();
    std::vector<std::string> merged = IdsOf(boxState, "wait");
    EXPECT_TRUE(AllShow("wait", merged));
    // The interleaving is the box's; each sender's own adds keep their order within it.
    for (size_t n = 0; n < all.size(); ++n) {
        std::vector<std::string> seen;
        std::vector<bool> used(merged.size());
        size_t from = 0;
        for (auto& id : sent[n])
            for (size_t i = from; i < merged.size(); ++i)
                if (!used[i] && merged[i] == id) {
                    used[i] = true;
                    seen.push_back(id);
                    from = i + 1;
                    break;
                }
        EXPECT_EQ(seen, sent[n]) << all[n]->Name();
    }
}

// The reference: this process's own queue, not networked, given the same operations in the
// order the box applied them. Every instance must end with exactly its lists.
class ReferenceQueue {
public:
    explicit ReferenceQueue(const std::string& assetPath) {
        std::string error;
        asset = *ReadCatalogueAsset(assetPath, &error);
        SongDataManager::Instance()->LoadDataFromAsset(&asset);
    }
    PlayerDataManager& pdm() { return *run.s().playerDataManager; }
    SongRef Song(const std::string& id) { return SongDataManager::Instance()->GetSongDataFromAsset(id); }
    const std::vector<SongRef>& List(int list) {
        return list == 0 ? pdm().waitSongList : list == 1 ? pdm().playedSongList : pdm().favoriteSongList;
    }
    static std::vector<std::string> Ids(const std::vector<SongRef>& list) {
        std::vector<std::string> ids;
        for (auto& s : list) ids.push_back(s->id.str());
        return ids;
    }
    // Applies the operation as the node does; false when it changed nothing.
    bool Apply(const Json& op) {
        auto before = std::make_tuple(Ids(List(0)), Ids(List(1)), Ids(List(2)));
        std::string name = op["op"];
        if (name == "add") pdm().AddSongToWaitList(Song(op["id"]));
        else if (name == "fav") pdm().AddSongToFavList(Song(op["id"]));
        else if (name == "addPage" || name == "favPage") {
            std::vector<SongPageItem> items;
            for (auto& id : op["ids"]) items.push_back({Song(id), true});
            if (name == "addPage") pdm().AddPageSongToWaitList(items);
            else pdm().AddPageSongToFavList(items);
        } else if (name == "remove") {
            int list = op["list"];
            SongRef found;
            for (auto& s : List(list))
                if (s->id == op["id"].get<std::string>()) {
                    found = s;
                    break;
                }
            pdm().RemoveSongInList(found ? found : Song(op["id"]), list);
        } else if (name == "clear") pdm().RemoveAllSongAtList(op["list"]);
        else if (name == "top") pdm().MoveSongToTop(op["index"]);
        return before != std::make_tuple(Ids(List(0)), Ids(List(1)), Ids(List(2)));
    }

private:
    test::TestRun run;
    BookHolderSong asset;
};

TEST_F(LanQueue, AThousandRandomOperationsFromFiveInstancesAgreeWithTheReference) {
    ASSERT_TRUE(Up(5, 60));
    ASSERT_TRUE(BoxAndPhones(4));
    ReferenceQueue ref(catalogue.assetPath);
    std::mt19937 rng(20261223);
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    auto randomId = [&] { return catalogue.ids[pick(catalogue.ids.size())]; };

    auto makeOp = [&]() -> Json {
        const auto& wait = ref.List(0);
        const auto& fav = ref.List(2);
        size_t roll = pick(100);
        if (roll < 24) return {{"op", "add"}, {"id", randomId()}};
        if (roll < 38) return {{"op", "fav"}, {"id", randomId()}};
        if (roll < 50) {
            Json ids = Json::array();
            for (size_t n = 1 + pick(4); n > 0; --n) ids.push_back(randomId());
            return {{"op", roll < 45 ? "addPage" : "favPage"}, {"ids", ids}};
        }
        if (roll < 72 && !wait.empty()) return {{"op", "remove"}, {"list", 0}, {"id", wait[pick(wait.size())]->id.str()}};
        if (roll < 82 && !fav.empty()) return {{"op", "remove"}, {"list", 2}, {"id", fav[pick(fav.size())]->id.str()}};
        if (roll < 96 && wait.size() > 1) return {{"op", "top"}, {"index", int(1 + pick(wait.size() - 1))}};
        if (roll < 98) return {{"op", "clear"}, {"list", 0}};
        if (roll < 99) return {{"op", "clear"}, {"list", 2}};
        return {{"op", "remove"}, {"list", 0}, {"id", randomId()}};  // may be absent: changes nothing
    };

    auto matchesReference = [&](const Json& s) {
        return IdsOf(s, "wait") == ref.Ids(ref.List(0)) && IdsOf(s, "played") == ref.Ids(ref.List(1)) &&
               IdsOf(s, "fav") == ref.Ids(ref.List(2));
    };
    NodeProcess& box = *all[0];
    size_t sender = 0;
    for (int i = 0; i < 1000; ++i) {
        Json op = makeOp();
        bool changes = ref.Apply(op);
        all[sender]->Send(op);
        if (changes) {
            // The box has applied it before anyone else sends, so the box's order is this one.
            Json last;
            ASSERT_TRUE(box.WaitState(matchesReference, 10s, &last))
                << "operation " << i << " " << op.dump() << " from " << all[sender]->Name() << "; box: " << last.dump();
            sender = pick(all.size());
        }
        // An operation that changes nothing gives nothing to wait for: the same sender goes
        // on, so its connection's order keeps it before the next one at the box.
    }
    for (auto* node : all) {
        Json last;
        EXPECT_TRUE(node->WaitState(matchesReference, 10s, &last)) << node->Name() << ": " << last.dump();
    }
}

}  // namespace
}  // namespace ktv::lan
