/*
 * Drives tabs, grouped toggles, a text field, a dropdown and a toast through presses, keys or
 * direct calls, and checks the events they raise together with the state they end in. Each test
 * builds its own FocusModel, so no focus or registered view carries over to the next. The dropdown
 * test hands one Input to the focus model and then to the control, while the toast test advances
 * the model and reads the result through the view's registered fields.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Frame.h"
#include "app/Input.h"
#include "app/Toast.h"
#include "ui/kit/Dropdown.h"
#include "ui/kit/FocusModel.h"
#include "ui/kit/InputField.h"
#include "ui/kit/TabGroup.h"
#include "ui/kit/Toggle.h"
#include "ui/kit/ToastView.h"

using namespace ktv;

namespace {

TEST(TabGroupTest, SelectingTheCurrentTabAgainFiresNothing) {
    FocusModel focus;
    TabGroup tabs(focus, "order/tabs", {"歌曲", "歌星", "線上影片"});
    std::vector<std::string> events;
    tabs.OnTabChange.Add([&](int i) {
        // Fired before the pages swap: the old page is still the active one.
        events.push_back(std::to_string(i) + (tabs.Page(tabs.currentIndex()).active ? " old page shown" : ""));
    });
    EXPECT_EQ(tabs.currentIndex(), 0);
    EXPECT_TRUE(tabs.Page(0).active);
    tabs.OnTabButtonClicked(0);
    EXPECT_TRUE(events.empty()) << "tab 0 is current at start";
    // A press on the button, a repeat of the index that is now current, and an index past the last
    // tab: just the first raises an event.
    tabs.GetTabBtn(2)->Submit();
    tabs.OnTabButtonClicked(2);
    tabs.OnTabButtonClicked(7);
    EXPECT_EQ(events, std::vector<std::string>{"2 old page shown"});
    EXPECT_TRUE(tabs.Page(2).active);
    EXPECT_FALSE(tabs.Page(0).active);
    EXPECT_EQ(tabs.GetTabBtn0(), tabs.GetTabBtn(0));
    EXPECT_EQ(tabs.GetTabBtn(1)->Neighbour(Direction::Right), tabs.GetTabBtn(2));
    EXPECT_EQ(tabs.GetTabBtn(3), nullptr);
}

TEST(ToggleTest, AGroupKeepsExactlyOneOn) {
    FocusModel focus;
    ToggleGroup group;
    Toggle male(focus, "reg/male", true), female(focus, "reg/female");
    male.SetGroup(&group);
    female.SetGroup(&group);
    std::vector<std::string> changes;
    male.OnValueChanged.Add([&](bool on) { changes.push_back(std::string("male ") + (on ? "on" : "off")); });
    female.OnValueChanged.Add([&](bool on) { changes.push_back(std::string("female ") + (on ? "on" : "off")); });
    // The old toggle reports off before the new one reports on, and the expected list pins that
    // order.
    female.Submit();
    EXPECT_EQ(changes, (std::vector<std::string>{"male off", "female on"}));
    female.Submit();
    EXPECT_TRUE(female.isOn()) << "pressing the one that is on leaves it on";
    EXPECT_EQ(group.ActiveToggle(), &female);
    Toggle alone(focus, "alone");
    alone.Submit();
    alone.Submit();
    EXPECT_FALSE(alone.isOn()) << "outside a group a press flips it";
}

TEST(InputFieldTest, EveryChangeOfTheTextIsReportedOnce) {
    FocusModel focus;
    InputField field(focus, "f");
    std::vector<std::string> seen;
    field.OnValueChanged.Add([&](const std::string& t) { seen.push_back(t); });
    field.SetText("ㄅ");
    field.SetText("ㄅ");
    // Emptying a field that holds text counts as a change and is reported too.
    field.SetText("");
    EXPECT_EQ(seen, (std::vector<std::string>{"ㄅ", ""}));
}

TEST(DropdownTest, OpensTakesTheArrowsAndPicksWithOk) {
    FocusModel focus;
    Dropdown sort(focus, "online/sort", {"相關性", "上傳日期", "觀看次數"});
    Selectable below(focus, "online/below");
    sort.SetNavigation(Direction::Down, &below);
    sort.Select();
    std::vector<int> picked;
    sort.OnValueChanged.Add([&](int v) { picked.push_back(v); });
    // One call stands for one frame. The Ok that opens the list also reaches sort.Update, and must
    // not close it again in that same frame.
    auto frame = [&](Key key) {
        Input input;
        input.Tap(key);
        focus.Update(input);
        sort.Update(input);
    };
    frame(Key::Ok);
    ASSERT_TRUE(sort.expanded());
    frame(Key::Down);
    frame(Key::Down);
    frame(Key::Down);  // past the last option: stays
    EXPECT_TRUE(sort.IsSelected()) << "the arrows stay with the open list";
    EXPECT_EQ(sort.highlighted(), 2);
    frame(Key::Ok);
    EXPECT_FALSE(sort.expanded());
    EXPECT_EQ(picked, std::vector<int>{2});
    EXPECT_EQ(sort.captionText(), "觀看次數");
    // Opens the list again and presses Up before cancelling, so the kept value and the single
    // recorded pick show that browsing alone changes nothing.
    frame(Key::Ok);
    frame(Key::Up);
    sort.Cancel();
    EXPECT_EQ(sort.value(), 2) << "cancel keeps the value";
    frame(Key::Down);
    EXPECT_TRUE(below.IsSelected()) << "closed, the arrows move the focus again";
    EXPECT_EQ(picked.size(), 1u);
}

TEST(ToastViewTest, FadesInAndOutInsideItsTwoSeconds) {
    FocusModel focus;
    ToastModel toast;
    ToastView view(toast, focus.views);
    const ViewFields* fields = focus.views.Find("toast");
    ASSERT_NE(fields, nullptr);
    toast.Show("連按兩下返回即可退出程式。");
    struct Step {
        double dt;
        double opacity;
    };
    // Elapsed time runs 0.15, 0.3, 1.3, 1.85, 2.05: a 0.3 s fade in, a stretch at full opacity,
    // then a fade out that is half done at 1.85 and over by 2.0.
    std::vector<Step> steps = {{0.15, 0.5}, {0.15, 1.0}, {1.0, 1.0}, {0.55, 0.5}, {0.2, 0.0}};
    for (auto& s : steps) {
        toast.Update(s.dt);
        EXPECT_NEAR(std::get<double>(fields->Get("opacity")), s.opacity, 1e-6);
    }
    EXPECT_FALSE(std::get<bool>(fields->Get("visible")));
}

}  // namespace
