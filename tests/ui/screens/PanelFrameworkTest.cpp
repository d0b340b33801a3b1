/*
 * Exercises the framework around the screens: panels, pages and pop-ups that open over the menu,
 * close on Back and return the focus to where it was. Most panel tests follow one path: focus a
 * menu button, open something, press keys, then check the focus, the back stack, the cover count
 * and the recorded events. The stack decides what the next Back closes, and the count tells how
 * many panels cover the menu, so both must be back at zero once everything is closed. The
 * remaining tests cover login checks, scrolling to the focused tile and swiped pages.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ScreenRun.h"
#include "ui/screens/framework/BackButton.h"
#include "ui/screens/framework/MainPanelManager.h"
#include "ui/screens/framework/Page.h"
#include "ui/screens/framework/PopupPanel.h"
#include "ui/screens/framework/ScrollRectPosition.h"
#include "ui/screens/framework/ToastMessage.h"
#include "ui/screens/framework/UIType.h"
#include "ui/screens/framework/VexoPageControl.h"

using namespace ktv;
using namespace ktv::test;

namespace {

// The main menu's button that opens panels in these tests.
struct MenuRun : ScreenRun {
    Selectable menuButton{s().focus, "main/menu/order"};
    std::vector<std::string> trace;
    MenuRun() {
        // Builds the chain from button to panel group to canvas group. The CanFocus checks on the
        // menu button rely on it, as the tests never block the button directly.
        game().mainPanelG.parent = &game().mainCanvasG;
        menuButton.group = &game().mainPanelG;
        // Something must hold the focus before a panel opens, or Back would have no control to
        // return to.
        menuButton.Select();
        context->OnPanel.Add([this](const std::string& id, bool open) { trace.push_back((open ? "+" : "-") + id); });
    }
};

TEST(PanelFrameworkTest, OpeningAPanelCoversTheMenuAndBackRestoresIt) {
    MenuRun run;
    TestPanel panel(*run.context, "panels/Order");
    panel.OpenPanel();
    EXPECT_EQ(run.Focused(), "panels/Order/first");
    EXPECT_EQ(run.game().CoverLayerCount(), 1);
    EXPECT_EQ(run.game().BackbuttonStack.size(), 1u);
    EXPECT_FALSE(run.menuButton.CanFocus()) << "the menu takes no input under a panel";
    panel.OpenPanel();
    EXPECT_EQ(run.game().BackbuttonStack.size(), 1u) << "one entry per open panel, however often it is opened";
    // Long enough for the animation to finish, so the value can be compared with 1.0 exactly.
    run.Seconds(0.3);
    EXPECT_DOUBLE_EQ(panel.OpenValue(), 1.0) << "the Open animation ran forward";
    run.Press(Key::Escape);
    EXPECT_EQ(run.Focused(), "main/menu/order");
    EXPECT_EQ(run.game().CoverLayerCount(), 0);
    EXPECT_TRUE(run.game().BackbuttonStack.empty());
    EXPECT_TRUE(run.menuButton.CanFocus());
    EXPECT_FALSE(panel.first.CanFocus()) << "a closed panel's controls take no focus";
    EXPECT_EQ(run.s().toast.ShownCount(), 0u) << "Back closed the panel: no quit toast";
    run.Seconds(0.3);
    EXPECT_DOUBLE_EQ(panel.OpenValue(), 0.0) << "and backwards on closing";
    // OpenPanel was called twice, yet one opening is recorded.
    EXPECT_EQ(run.trace, (std::vector<std::string>{"+panels/Order", "-panels/Order"}));
}

TEST(PanelFrameworkTest, TwoPanelsAndOneBackClosesOnlyTheTop) {
    MenuRun run;
    TestPanel lower(*run.context, "panels/Sort"), upper(*run.context, "panels/SortSong");
    lower.OpenPanel();
    // Picks second instead of the default first, so the later check proves that the opener itself
    // was remembered.
    lower.second.Select();
    // The lower panel opens the upper one over itself and waits for it with a one-shot listener.
    lower.group.interactable = false;
    // Without this the lower panel would still be blocked when the upper one closes, and second
    // could not take the focus again.
    upper.OnBackButtonClick.Add([&] { lower.group.interactable = true; });
    upper.OpenPanel();
    // The count goes up by one for each open panel and down by one for each Back that closes one:
    // 2, then 1, then 0.
    EXPECT_EQ(run.game().CoverLayerCount(), 2);
    EXPECT_FALSE(lower.first.CanFocus());
    run.Press(Key::Escape);
    EXPECT_FALSE(upper.IsOpen());
    EXPECT_TRUE(lower.IsOpen());
    EXPECT_EQ(run.Focused(), "panels/Sort/second") << "the focus returns to the opener";
    EXPECT_TRUE(lower.first.CanFocus()) << "the one-shot listener gave the lower panel its input back";
    EXPECT_EQ(upper.OnBackButtonClick.Count(), 0u) << "listeners are removed once fired";
    EXPECT_EQ(run.game().CoverLayerCount(), 1);
    run.Press(Key::Escape);
    EXPECT_EQ(run.Focused(), "main/menu/order");
    EXPECT_EQ(run.game().CoverLayerCount(), 0);
    EXPECT_TRUE(run.game().BackbuttonStack.empty());
}

TEST(PanelFrameworkTest, ABackThatStepsInsideAPanelLeavesStackAndCountAlone) {
    MenuRun run;
    TestPanel panel(*run.context, "panels/Sort");
    panel.OpenPanel();
    panel.second.Select();
    // The first Back is used up inside the panel and moves the focus from second to first. The
    // stack entry has to survive it, since the next Back needs that entry to close the panel.
    panel.inner = true;
    run.Press(Key::Escape);
    EXPECT_EQ(run.Focused(), "panels/Sort/first");
    EXPECT_TRUE(panel.IsOpen());
    EXPECT_EQ(run.game().BackbuttonStack.size(), 1u);
    EXPECT_EQ(run.game().CoverLayerCount(), 1);
    run.Seconds(0.1);  // the next Back in its own frame, as a person presses it
    run.Press(Key::Escape);
    EXPECT_FALSE(panel.IsOpen());
    EXPECT_EQ(run.game().CoverLayerCount(), 0);
}

TEST(PanelFrameworkTest, TheMemberPanelDisablesTheMenuUntilBack) {
    MenuRun run;
    TestPanel member(*run.context, "panels/My");
    MainPanelManager main(*run.context, &member);
    // Both targets are set before OpenMyPanel, which moves the focus to the first of them; Back
    // uses the second.
    main.myPanelSelectSetter.SetFirstSelect(&member.first);
    main.myPanelSelectSetter.SetBackSelect(&run.menuButton);
    main.OpenMyPanel();
    // The two groups swap roles: opening blocks the centre and frees the canvas, and Back reverses
    // both. If they got out of step, either the menu would stay dead or the panel would stay
    // reachable.
    EXPECT_FALSE(main.centerGroup.interactable);
    EXPECT_FALSE(run.menuButton.CanFocus());
    EXPECT_TRUE(main.canvasGroup.interactable);
    EXPECT_EQ(run.Focused(), "panels/My/first");
    EXPECT_EQ(main.currentPanel, &member);
    EXPECT_TRUE(main.blackBG.active);
    run.Press(Key::Up);
    run.Press(Key::Left);
    EXPECT_EQ(run.Focused(), "panels/My/first") << "the arrows cannot reach the menu";
    run.Press(Key::Escape);
    EXPECT_TRUE(main.centerGroup.interactable);
    EXPECT_FALSE(main.canvasGroup.interactable);
    EXPECT_EQ(run.Focused(), "main/menu/order");
    EXPECT_EQ(main.currentPanel, nullptr) << "the page before it is current again";
    EXPECT_TRUE(run.game().BackbuttonStack.empty());
}

TEST(PanelFrameworkTest, APlainPageFocusesItsFirstControlAndBackReturns) {
    MenuRun run;
    // No member panel is needed, since this test opens only a plain page.
    MainPanelManager main(*run.context, nullptr);
    Page settings(*run.context, "page/settings");
    Selectable first(run.s().focus, "page/settings/first");
    // The page's object is inactive until the page opens, and as the parent it hides the control
    // along with it.
    first.object.parent = &settings.object;
    settings.setter.SetFirstSelect(&first);
    EXPECT_FALSE(first.CanFocus()) << "a page's controls are hidden until it opens";
    main.OpenPanel(settings);
    // The repeat must change nothing: the stack still holds one entry and the trace one opening.
    main.OpenPanel(settings);
    EXPECT_EQ(run.Focused(), "page/settings/first");
    EXPECT_EQ(run.game().CoverLayerCount(), 0) << "a plain page does not cover the menu";
    EXPECT_EQ(run.game().BackbuttonStack.size(), 1u);
    run.Press(Key::Escape);
    EXPECT_EQ(run.Focused(), "main/menu/order");
    // Closing does not reset this pointer; it goes on referring to the last opened page's setter,
    // so that page has to outlive any use of it.
    EXPECT_EQ(main.tempSetter, &settings.setter);
    EXPECT_FALSE(settings.IsActive());
    EXPECT_TRUE(run.game().BackbuttonStack.empty());
    EXPECT_EQ(run.trace, (std::vector<std::string>{"+page/settings", "-page/settings"}));
}

TEST(PanelFrameworkTest, TheOnScreenBackButtonActsAsTheBackKey) {
    MenuRun run;
    TestPanel panel(*run.context, "panels/Song");
    BackButton back(run.s().focus, "panels/Song/back", run.game());
    // The button is not part of TestPanel, so it is tied by hand to the panel's group and object
    // and is blocked and hidden together with them.
    back.group = &panel.group;
    back.object.parent = &panel.object;
    panel.OpenPanel();
    back.Select();
    run.Press(Key::Ok);
    EXPECT_FALSE(panel.IsOpen());
    EXPECT_EQ(run.Focused(), "main/menu/order");
    run.Frame();
    // Activating the button alone is not enough: its parent object and group still belong to the
    // closed panel, so the press is refused.
    back.object.active = true;  // with no panel open it arms the quit window
    EXPECT_FALSE(back.Submit()) << "a button of a closed panel cannot be pressed";
}

TEST(PanelFrameworkTest, UITypeNamesThePartAfterTheLastSlash) {
    struct Row {
        const char* path;
        const char* name;
    };
    // The rows cover a nested path, a path without a slash, where the whole text is the name, and
    // a trailing slash, which leaves the name empty.
    for (Row r : {Row{"Panels/Order/OrderPanel", "OrderPanel"}, Row{"OrderPanel", "OrderPanel"}, Row{"a/", ""}}) {
        UIType ui(r.path);
        EXPECT_EQ(ui.name, r.name) << r.path;
        EXPECT_FALSE(ui.init);
        EXPECT_EQ(ui.ToString(), std::string("name : ") + r.name + " , path : " + r.path);
    }
}

TEST(PanelFrameworkTest, OnStartRaisesThePanelAndWiresItOnce) {
    MenuRun run;
    // Counts the InitEvent calls, which is how the test tells wiring a panel apart from merely
    // raising it.
    struct Counting : TestPanel {
        using TestPanel::TestPanel;
        int inits = 0;
        void InitEvent() override { ++inits; }
    } a(*run.context, "panels/A"), b(*run.context, "panels/B");
    a.OnStart();
    b.OnStart();
    // The second start of a must skip the wiring but still lift it above b, so order changes on
    // each start while inits stays at 1.
    a.OnStart();
    EXPECT_EQ(a.inits, 1);
    EXPECT_TRUE(a.ui.Init());
    EXPECT_GT(a.order, b.order) << "the last one started is drawn on top";
}

TEST(PopupPanelTest, UnfoldsAndFoldsBack) {
    MenuRun run;
    // The last argument is the y the pop-up rests at while folded; unfolded it sits at 0.
    PopupPanel popup(*run.context, "connect/popup", -300);
    Selectable inside(run.s().focus, "connect/popup/ip");
    popup.setter.SetFirstSelect(&inside);
    popup.setter.SetBackSelect(&run.menuButton);
    // isTrue holds while the pop-up is folded, so it starts true and the first click clears it.
    // OnClick toggles, whereas ClosePopUp only folds.
    EXPECT_TRUE(popup.isTrue);
    popup.ClosePopUp();
    EXPECT_TRUE(popup.isTrue) << "closing a closed pop-up does nothing";
    popup.OnClick();
    EXPECT_FALSE(popup.isTrue);
    // The focus moves at once, before any of the unfolding has been played.
    EXPECT_EQ(run.Focused(), "connect/popup/ip");
    // Unfolding moves y in 0.01 s and then scales x in 0.25 s, 0.26 s in all, so 0.3 s sees it
    // through.
    run.Seconds(0.3);
    EXPECT_FLOAT_EQ(popup.y, 0);
    EXPECT_FLOAT_EQ(popup.scaleX, 1);
    popup.OnClick();
    EXPECT_EQ(run.Focused(), "main/menu/order");
    run.Seconds(0.3);
    EXPECT_FLOAT_EQ(popup.scaleX, 0);
    EXPECT_FLOAT_EQ(popup.y, -300);
}

TEST(ToastMessageTest, CheckLoginStateByRoleAndLogin) {
    struct Row {
        const char* name;
        bool login, tv, listener;
        int passed, toasts, scans;
    };
    // Login is looked at first: once logged in, the role no longer matters and a missing listener
    // means that nothing happens. Logged out, the role decides between the toast and the scanner,
    // and the listener is not called even if there is one.
    std::vector<Row> rows = {
        {"logged in goes on", true, true, true, 1, 0, 0},
        {"logged in, nobody listening", true, false, false, 0, 0, 0},
        {"box shows the text", false, true, true, 0, 1, 0},
        {"phone starts the scanner", false, false, true, 0, 0, 1},
    };
    for (auto& r : rows) {
        // A new run for each row starts the toast count at 0, so it can be compared directly.
        ScreenRun run;
        run.game().isLogin = r.login;
        run.game().isTV(r.tv);
        int scans = 0, passed = 0;
        ToastMessage message(run.game(), [&] { ++scans; }, "請先登入會員");
        if (r.listener) message.OnCheckPassed.Add([&] { ++passed; });
        message.CheckLoginState();
        EXPECT_EQ(passed, r.passed) << r.name;
        EXPECT_EQ(int(run.s().toast.ShownCount()), r.toasts) << r.name;
        EXPECT_EQ(scans, r.scans) << r.name;
        if (r.toasts) {
            EXPECT_EQ(run.s().toast.Text(), "請先登入會員") << r.name;
        }
    }
}

TEST(ScrollRectPositionTest, KeepsTheFocusedTileInSight) {
    FocusModel focus;
    // Each rectangle is a position and a width: a window of 1000 over a content of 3000. The
    // outside rectangle has no parent, so it is not part of the content.
    RectTransform view{0, 1000}, content{0, 3000}, outside{0, 200};
    std::vector<std::unique_ptr<Selectable>> tiles;
    // Sized up front and never resized, because the lookup below returns pointers into it.
    std::vector<RectTransform> rects(10);
    for (int i = 0; i < 10; ++i) {
        tiles.push_back(std::make_unique<Selectable>(focus, "tile" + std::to_string(i)));
        rects[i] = RectTransform{float(i * 300), 250, &content};
    }
    Selectable elsewhere(focus, "elsewhere");
    // Maps a control to its rectangle by address and returns null for one it does not know.
    // Scrolling itself knows nothing about tiles.
    ScrollRectPosition scroll(focus, view, content, [&](const Selectable& s) -> const RectTransform* {
        if (&s == &elsewhere) return &outside;
        for (int i = 0; i < 10; ++i)
            if (&s == tiles[i].get()) return &rects[i];
        return nullptr;
    });
    struct Step {
        int tile;  // -1: the control outside the content
        float contentX;
    };
    // Tile i spans [300 i, 300 i + 250]; 1,000 px show at a time.
    std::vector<Step> steps = {{2, 0}, {3, -150}, {5, -750}, {4, -750}, {-1, -750}, {1, -300}, {0, 0}};
    // Each step starts from the scroll position the one before left, so reordering the rows
    // changes the expected values.
    for (size_t i = 0; i < steps.size(); ++i) {
        (steps[i].tile < 0 ? elsewhere : *tiles[steps[i].tile]).Select();
        scroll.Update();
        EXPECT_FLOAT_EQ(content.x, steps[i].contentX) << "step " << i;
    }
}

TEST(VexoPageControlTest, ShortSwipesSnapBackAndTheEndsHold) {
    MenuRun run;
    VexoPageControl pages(*run.context, "phone/banner", 1000, 3);
    // With smooth turning off the content lands within PointerUp, so the position can be checked
    // without running frames.
    pages.SmoothTurn = false;
    pages.Start();
    ASSERT_EQ(pages.dots.size(), 3u);
    EXPECT_FLOAT_EQ(pages.dots[0].alpha, VexoPageControl::kFocusAlpha);
    struct Step {
        const char* name;
        float dragTo;  // where the content was dragged before the release
        float from, to;
        int page;
        float contentX;
    };
    // Page p rests at -1000 p. A swipe of 150 falls short of turning the page and one of 250 or
    // more is enough, so the limit lies somewhere between. Moving the finger left goes forward,
    // moving it right goes back.
    std::vector<Step> steps = {
        {"short swipe forward snaps back", -150, 500, 350, 0, 0},
        {"long swipe forward pages on", -250, 500, 250, 1, -1000},
        {"short swipe back snaps back", -850, 300, 450, 1, -1000},
        {"long swipe back", -700, 300, 600, 0, 0},
        {"back on the first page stays", 0, 300, 600, 0, 0},
    };
    for (auto& s : steps) {
        // Places the content where the drag would have left it; the page turn is judged by the
        // pointer positions that follow. From page 1 at -1000, a drag of 150 to the right gives
        // -850.
        pages.SetContentX(s.dragTo);
        pages.PointerDown(s.from);
        pages.PointerUp(s.to);
        EXPECT_EQ(pages.Page, s.page) << s.name;
        EXPECT_FLOAT_EQ(pages.contentX, s.contentX) << s.name;
    }
    // The swipes ended on page 0, so two calls reach page 2 and the third meets the end.
    pages.FadeLeft();
    pages.FadeLeft();
    pages.FadeLeft();
    EXPECT_EQ(pages.Page, 2) << "FadeLeft on the last page stays there";
    EXPECT_FLOAT_EQ(pages.contentX, -2000);
    // The dots fade over time even with smooth turning off, so frames must run before their alpha
    // is checked.
    run.Seconds(0.2);
    EXPECT_FLOAT_EQ(pages.dots[2].alpha, VexoPageControl::kFocusAlpha);
    EXPECT_FLOAT_EQ(pages.dots[0].alpha, VexoPageControl::kNormalAlpha);
    pages.FadeRight();
    EXPECT_EQ(pages.Page, 1);
}

}  // namespace
