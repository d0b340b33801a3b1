/*
 * Walks the focus over a small linked grid with simulated remote keys and checks where it lands,
 * which control is pressed and what is reported. Press feeds one key through FocusModel::Update as
 * one frame and returns the id that then holds the focus, while the submit listeners collect
 * presses in a shared list. Tests change the state of single controls, of their group or of their
 * parent object between presses to see how routing reacts. The last test reads the same controls
 * through the view registry.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Input.h"
#include "ui/kit/FocusModel.h"
#include "ui/kit/GridLinks.h"
#include "ui/kit/Selectable.h"

using namespace ktv;

namespace {

// A 3x2 grid (a b c / d e f) whose "e" can be hidden, made non-interactable or put in a
// closed group, to walk the focus with the remote's keys.
struct Grid {
    // Declared before the controls because they are constructed with it; members are destroyed in
    // reverse order, so it also outlives them.
    FocusModel focus;
    UiGroup lower;
    UiObject lowerShown{true};
    Selectable a{focus, "g/a"}, b{focus, "g/b"}, c{focus, "g/c"}, d{focus, "g/d"}, e{focus, "g/e"}, f{focus, "g/f"};
    std::vector<std::string> pressed;
    Grid() {
        // The number beside each control matches its place in the row. The walk relies on c
        // linking down to f and on no wrap from c back to a.
        LinkGrid({{{&a, 0}, {&b, 1}, {&c, 2}}, {{&d, 0}, {&e, 1}, {&f, 2}}});
        // The whole lower row shares one group and one parent object, so a test can block e
        // through either without touching e itself.
        for (Selectable* s : {&d, &e, &f}) {
            s->group = &lower;
            s->object.parent = &lowerShown;
        }
        // The listeners keep this and the control's address, so a Grid has to stay where it was
        // built.
        for (Selectable* s : {&a, &b, &c, &d, &e, &f})
            s->OnSubmit.Add([this, s] { pressed.push_back(s->id()); });
        a.Select();
    }
    std::string Press(Key key) {
        Input input;
        input.Tap(key);
        focus.Update(input);
        Selectable* now = focus.CurrentSelected();
        return now ? now->id() : "(none)";
    }
};

TEST(KeyRouterTest, ArrowsFollowTheLinksAndStopAtTheEdges) {
    struct Step {
        Key key;
        const char* expected;
    };
    Grid g;
    // Steps 0, 1, 4 and 7 push against an edge and expect the focus to stay; the others follow a
    // link. Each step starts where the one before ended, so their order matters.
    std::vector<Step> walk = {{Key::Left, "g/a"},  {Key::Up, "g/a"},   {Key::Right, "g/b"}, {Key::Right, "g/c"},
                              {Key::Right, "g/c"}, {Key::Down, "g/f"}, {Key::Left, "g/e"},  {Key::Down, "g/e"},
                              {Key::Up, "g/b"},    {Key::Left, "g/a"}, {Key::Down, "g/d"}};
    for (size_t i = 0; i < walk.size(); ++i) EXPECT_EQ(g.Press(walk[i].key), walk[i].expected) << "step " << i;
}

TEST(KeyRouterTest, ALinkToAControlThatCannotTakeTheFocusDoesNotMove) {
    struct Row {
        const char* name;
        void (*block)(Grid&);
    };
    std::vector<Row> rows = {
        {"hidden", [](Grid& g) { g.e.object.active = false; }},
        {"not interactable", [](Grid& g) { g.e.interactable = false; }},
        {"its group takes no input", [](Grid& g) { g.lower.interactable = false; }},
        {"its parent is hidden", [](Grid& g) { g.lowerShown.active = false; }},
    };
    for (auto& r : rows) {
        Grid g;
        // b sits directly above e, so Down from b follows exactly the link whose target is
        // blocked.
        g.b.Select();
        r.block(g);
        EXPECT_EQ(g.Press(Key::Down), "g/b") << r.name;
        EXPECT_FALSE(g.e.Submit()) << r.name << ": a blocked control cannot be pressed";
        EXPECT_FALSE(g.focus.SetSelected(&g.e)) << r.name << ": nor focused from code";
        EXPECT_TRUE(g.pressed.empty()) << r.name;
    }
}

TEST(KeyRouterTest, OkPressesTheFocusedControlOnly) {
    Grid g;
    g.Press(Key::Right);
    g.Press(Key::Ok);
    EXPECT_EQ(g.pressed, std::vector<std::string>{"g/b"});
    // b keeps the focus while it is non-interactable, so the second Ok is aimed at it and still
    // must not add a press.
    g.b.interactable = false;
    g.Press(Key::Ok);
    EXPECT_EQ(g.pressed.size(), 1u) << "a control that became non-interactable is not pressed";
}

TEST(KeyRouterTest, BackIsNotRoutedToTheFocus) {
    Grid g;
    EXPECT_EQ(g.Press(Key::Escape), "g/a");
    EXPECT_TRUE(g.pressed.empty()) << "Back belongs to the controller's back handling";
}

TEST(KeyRouterTest, AModalHandlerTakesTheArrowsButNotOk) {
    Grid g;
    bool modal = true;
    g.focus.SetModalHandler([&] { return modal; });
    EXPECT_EQ(g.Press(Key::Right), "g/a");
    g.Press(Key::Ok);
    EXPECT_EQ(g.pressed, std::vector<std::string>{"g/a"});
    // The handler captures the flag by reference and is asked again for the next key, so clearing
    // the flag frees the arrows without installing a new handler.
    modal = false;
    EXPECT_EQ(g.Press(Key::Right), "g/b");
}

TEST(KeyRouterTest, TheRouterRemembersWhereTheFrameBegan) {
    Grid g;
    g.Press(Key::Down);
    EXPECT_EQ(g.focus.SelectedBeforeRouting(), &g.a);
    EXPECT_EQ(g.focus.CurrentSelected(), &g.d);
}

TEST(KeyRouterTest, SelectionChangesAreReportedOncePerChange) {
    Grid g;
    std::vector<std::string> seen;
    // Added after the constructor has selected a, so that first selection is not in the list.
    g.focus.OnSelectionChanged.Add([&](Selectable* s) { seen.push_back(s ? s->id() : "(none)"); });
    g.Press(Key::Right);
    g.Press(Key::Up);  // no link: no change
    g.b.Select();      // already selected
    g.focus.SetSelected(nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"g/b", "(none)"}));
}

TEST(KeyRouterTest, ControlsAreFoundByIdWithTheirViewFields) {
    Grid g;
    g.b.label = "已點歌曲";
    const ViewFields* view = g.focus.views.Find("g/b");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(ViewText(view->Get("label")), "已點歌曲");
    EXPECT_TRUE(view->IsConstant(0)) << "the id never changes: a view reads it once";
    for (size_t i = 1; i < view->Fields().size(); ++i) EXPECT_FALSE(view->IsConstant(i)) << view->Fields()[i].first;
    EXPECT_EQ(std::get<bool>(view->Get("focused")), false);
    // The focus is still on a, so an action called through the view presses b without needing the
    // focus.
    EXPECT_TRUE(view->Call("submit"));
    EXPECT_FALSE(view->Call("no such action"));
    EXPECT_EQ(g.pressed, std::vector<std::string>{"g/b"});
    {
        // The inner scope destroys the control while the registry lives on.
        Selectable gone(g.focus, "g/gone");
        EXPECT_NE(g.focus.views.Find("g/gone"), nullptr);
    }
    EXPECT_EQ(g.focus.views.Find("g/gone"), nullptr) << "a control that is gone leaves the registry";
}

}  // namespace
