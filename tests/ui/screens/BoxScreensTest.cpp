/*
 * Runs the box's whole screen set on simulated keys and time, and checks the focus, toasts, panel
 * events and the fields the views read. BoxRun starts the screens on top of ScreenRun and records
 * each panel opening or closing. Tests then press keys or let seconds pass and look at the results
 * by id through the focus model's registry. The last test also starts a host, so that the pairing
 * code can appear.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "queue/PlayerDataManager.h"
#include "remote/BasicNetworkManager.h"
#include "remote/ConnectionManager.h"
#include "webremote/WebRemoteServer.h"
#include "support/ScreenRun.h"
#include "ui/screens/BoxScreens.h"

using namespace ktv;
using namespace ktv::test;

namespace {

// Adds started screens to ScreenRun. The adjust function goes to the base constructor, which runs
// before screens is built.
struct BoxRun : ScreenRun {
    BoxScreens screens{s()};
    std::vector<std::string> panels;
    explicit BoxRun(const std::function<void(Settings&)>& adjust = {}) : ScreenRun(adjust) {
        screens.Start();
        // Added after Start, so panels holds just what happens later: a plus for opened, a minus
        // for closed, in order.
        screens.Context().OnPanel.Add([this](const std::string& id, bool open) { panels.push_back((open ? "+" : "-") + id); });
    }
};

TEST(BoxScreensTest, TheMenuWalksLikeAGrid) {
    struct Step {
        Key key;
        const char* focused;
    };
    BoxRun run;
    EXPECT_EQ(run.Focused(), "main/menu/order");
    // The menu is not a regular grid and its links are not symmetric: Up from mood reaches order,
    // but Down from order reaches area. Language is the right end of its row and member the bottom
    // of its column, so a further press there stays put.
    std::vector<Step> walk = {
        {Key::Left, "main/menu/order"},     {Key::Right, "main/menu/ordered"}, {Key::Right, "main/menu/singer"},
        {Key::Right, "main/menu/language"}, {Key::Right, "main/menu/language"}, {Key::Down, "main/menu/talent"},
        {Key::Down, "main/menu/feedback"},  {Key::Right, "main/menu/network"}, {Key::Right, "main/menu/cache"},
        {Key::Right, "main/menu/keypadTest"}, {Key::Up, "main/menu/talent"},   {Key::Left, "main/menu/mood"},
        {Key::Up, "main/menu/order"},       {Key::Down, "main/menu/area"},     {Key::Down, "main/menu/member"},
        {Key::Down, "main/menu/member"},
    };
    for (size_t i = 0; i < walk.size(); ++i) {
        run.Press(walk[i].key);
        EXPECT_EQ(run.Focused(), walk[i].focused) << "step " << i;
    }
}

TEST(BoxScreensTest, PanelsOfLaterStepsSaySoInAToast) {
    BoxRun run;
    // keypadTest is left out because it opens a real page, which the next test covers.
    for (const char* name : {"order", "ordered", "singer", "language", "area", "mood", "talent", "member", "settings",
                             "feedback", "network", "cache"}) {
        run.screens.MenuButton(name).Select();
        // The text is the same for each button, so only the rising count proves that this press
        // showed a new toast.
        uint64_t before = run.s().toast.ShownCount();
        run.Press(Key::Ok);
        EXPECT_EQ(run.s().toast.ShownCount(), before + 1) << name;
        EXPECT_EQ(run.s().toast.Text(), BoxScreens::kNotYetToast) << name;
        EXPECT_EQ(run.Focused(), std::string("main/menu/") + name);
    }
    // None of these presses may leave an entry behind, or a later Back would be spent on a panel
    // that never opened.
    EXPECT_TRUE(run.game().BackbuttonStack.empty());
}

TEST(BoxScreensTest, TheKeypadPageOpensTypesAndClosesWithBack) {
    BoxRun run;
    ASSERT_TRUE(run.screens.KeyCharsError().empty()) << run.screens.KeyCharsError();
    run.screens.MenuButton("keypadTest").Select();
    run.Press(Key::Ok);
    EXPECT_EQ(run.Focused(), "search/key0");
    EXPECT_EQ(ViewText(run.s().focus.views.Find("main")->Get("currentPage")), "page/keypad");
    // While a key's letters are open, an arrow types one of them; otherwise it moves the focus. So
    // Right types ㄇ, Down moves on to key3, and Up there types ㄐ.
    run.Press(Key::Ok);     // ㄅㄆㄇㄈ
    run.Press(Key::Right);  // types ㄇ; the focus is back on the key
    run.Press(Key::Down);   // the key below: ㄐㄑㄒ
    run.Press(Key::Ok);
    run.Press(Key::Up);
    EXPECT_EQ(run.screens.Search().inputField.text(), "ㄇㄐ");
    EXPECT_EQ(ViewText(run.s().focus.views.Find("search")->Get("text")), "ㄇㄐ");
    run.Press(Key::Ok);
    run.Press(Key::Escape);  // closes the pad only
    EXPECT_EQ(run.Focused(), "search/key3");
    // Lets time pass so the two Backs count as separate presses. The first closed the letters and
    // the second closes the page.
    run.Seconds(0.2);
    run.Press(Key::Escape);  // closes the page
    EXPECT_EQ(run.Focused(), "main/menu/keypadTest");
    EXPECT_TRUE(run.game().BackbuttonStack.empty());
    EXPECT_EQ(run.s().toast.ShownCount(), 0u) << "no quit toast on the way out";
    EXPECT_EQ(run.panels, (std::vector<std::string>{"+page/keypad", "-page/keypad"}));
    run.Seconds(0.2);
    run.Press(Key::Escape);
    EXPECT_EQ(run.s().toast.Text(), "連按兩下返回即可退出程式。") << "on the bare menu Back arms the quit window";
}

TEST(BoxScreensTest, TheViewsFindTheMenuAndTheMainFields) {
    BoxRun run;
    ViewList* menu = run.s().focus.views.FindList("main/menu");
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->count(), BoxScreens::Menu().size());
    ViewList::Row row;
    // Row 1 is the second tile. Column 0 holds its id and column 4 the line of text below asserted
    // for the empty queue.
    menu->fill(1, row);
    EXPECT_EQ(ViewText(row[0]), "main/menu/ordered");
    EXPECT_EQ(ViewText(row[4]), "0 首待唱");
    // Only a difference is checked, not a particular number, since a view needs no more than that
    // to know it must read the rows again.
    uint64_t version = menu->version();
    run.s().playerDataManager->OnListAdjust.Invoke();
    EXPECT_NE(menu->version(), version) << "a queue change refreshes the count on the tile";
    const ViewFields* main = run.s().focus.views.Find("main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(ViewInt(main->Get("coverLayerCount")), 0);
    EXPECT_TRUE(std::get<bool>(main->Get("menuInteractable")));
    // A monostate would mean the field has no value. The loop asks only that each has one, not
    // which.
    for (const char* field : {"userIDText", "qrVisible", "qrText", "address", "nowPlaying", "catalogueLoaded"})
        EXPECT_FALSE(std::holds_alternative<std::monostate>(main->Get(field))) << field;
    const ViewFields* button = run.s().focus.views.Find("main/menu/singer");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(ViewText(button->Get("label")), "歌星點歌");
}

TEST(BoxScreensTest, TheQrCodeHoldsTheWebRemotesAddressOnceTheBoxHosts) {
    BoxRun run([](Settings& s) {
        s.listenAddress = "127.0.0.1";
        s.webRemotePort = 0;  // any free port
    });
    // Replaces the lookup of the local address, so the result does not depend on the network of
    // the machine running the test.
    run.s().connectionManager->links.localIPAddress = [] { return std::string("127.0.0.1"); };
    const ViewFields* main = run.s().focus.views.Find("main");
    // The address is already shown at this stage while the code is not, so the two do not appear
    // together.
    run.Seconds(1.5);
    EXPECT_FALSE(std::get<bool>(main->Get("qrVisible"))) << "no code before the box serves browsers";
    EXPECT_EQ(ViewText(main->Get("address")), "127.0.0.1");
    // Both have to be set before StartHost, which listens on them; port 0 lets the system pick a
    // free one.
    run.s().networkManager->port = 0;
    run.s().networkManager->listenAddress = "127.0.0.1";
    ASSERT_TRUE(run.s().networkManager->StartHost());
    run.Seconds(1.5);
    ASSERT_TRUE(std::get<bool>(main->Get("qrVisible")));
    std::string url = ViewText(main->Get("qrText"));
    EXPECT_EQ(url, run.s().webRemote->PairingUrl());
    // The port is not known in advance, so only the start is compared; rfind from position 0 tests
    // for a prefix.
    EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
    // Subtracts everything up to and including the two characters of the separator. With it at
    // index 21 in a URL of 55 characters, 55 - 21 - 2 leaves 32.
    EXPECT_EQ(url.size() - url.find("/#") - 2, 32u) << "the pairing token follows the address";
}

}  // namespace
