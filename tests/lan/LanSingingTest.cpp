// Singing requests and the remote panel across phones, with the box streaming real media
// from a content server in its own host.
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "LanTestFixture.h"
#include "singing/GameManager.h"

namespace ktv::lan {
namespace {

class LanSinging : public LanFixture {
protected:
    // The box on host 1 with its content server, and three phones.
    bool SetUpSinging() {
        if (!Up(4)) return false;
        if (!StartContent()) return false;
        return BoxAndPhones(3, kCdn);
    }

    bool AllNow(const std::string& id) {
        bool ok = true;
        for (auto* node : all) {
            Json last;
            if (!node->WaitState([&](const Json& s) { return s["now"] == id; }, 15s, &last)) {
                ADD_FAILURE() << node->Name() << " now = " << last["now"].dump() << ", expected " << id;
                ok = false;
            }
        }
        return ok;
    }

    // Every phone's panel shows what the box's singing screen has (within the timeout).
    bool PhonesShow(const std::function<bool(const Json& ui)>& expected, const std::string& what) {
        bool ok = true;
        for (auto* node : all) {
            Json last;
            if (!node->WaitState([&](const Json& s) { return expected(s["ui"]); }, 10s, &last)) {
                ADD_FAILURE() << node->Name() << " does not show " << what << ": " << last["ui"].dump();
                ok = false;
            }
        }
        return ok;
    }
};

TEST_F(LanSinging, ARequestWhileSingingGoesToTheHeadOfEveryWaitListAndSendStartsAtOnce) {
    ASSERT_TRUE(SetUpSinging());
    NodeProcess& box = *all[0];
    const std::string a = catalogue.ids[3], b = catalogue.ids[4], c = catalogue.ids[5], queued = catalogue.ids[6];
    all[1]->Send({{"op", "add"}, {"id", queued}});
    ASSERT_TRUE(AllShow("wait", {queued}));

    all[1]->Send({{"op", "sing"}, {"id", a}});  // nothing is sung yet: it starts
    ASSERT_TRUE(AllNow(a));
    EXPECT_TRUE(AllShow("played", {a}));

    all[2]->Send({{"op", "sing"}, {"id", b}});  // singing now: it goes first in the queue
    EXPECT_TRUE(AllShow("wait", {b, queued}));
    EXPECT_TRUE(AllNow(a));

    all[3]->Send({{"op", "send"}, {"id", c}});  // a phone's song data starts at once
    EXPECT_TRUE(AllNow(c));
    EXPECT_TRUE(AllShow("wait", {b, queued}));
    EXPECT_FALSE(box.HasToast(GameManager::kPlayErrorToast)) << "the box could not play the content";
}

TEST_F(LanSinging, OnePhonesControlsShowOnEveryPhone) {
    ASSERT_TRUE(SetUpSinging());
    all[1]->Send({{"op", "sing"}, {"id", catalogue.ids[8]}});
    ASSERT_TRUE(AllNow(catalogue.ids[8]));

    all[1]->Send({{"op", "pause"}});
    EXPECT_TRUE(PhonesShow([](const Json& ui) { return ui["playState"] == 1; }, "paused"));
    all[2]->Send({{"op", "resume"}});
    EXPECT_TRUE(PhonesShow([](const Json& ui) { return ui["playState"] == 0; }, "playing"));
    all[3]->Send({{"op", "sound"}, {"value", 1}});
    EXPECT_TRUE(PhonesShow([](const Json& ui) { return ui["soundState"] == 1; }, "the accompaniment"));
    all[1]->Send({{"op", "pitch"}, {"value", 2}});
    EXPECT_TRUE(PhonesShow([](const Json& ui) { return ui["pitch"] == 2; }, "pitch +2"));
    all[2]->Send({{"op", "volume"}, {"value", 0.25}});
    EXPECT_TRUE(PhonesShow([](const Json& ui) { return std::fabs(ui["soundVolume"].get<double>() - 0.25) < 1e-3; },
                           "volume 0.25"));
    // The earlier settings are still shown after the later ones.
    EXPECT_TRUE(PhonesShow([](const Json& ui) { return ui["soundState"] == 1 && ui["pitch"] == 2; }, "all together"));
}

}  // namespace
}  // namespace ktv::lan
