/*
 * Checks how a FocusModel tracks the current and the last selected control, and how a SelectSetter
 * uses it to move the focus on open and on back. The cases cover the ways a target can be
 * unusable: never set, destroyed, or belonging to another model.
 */
#include <gtest/gtest.h>

#include <memory>

#include "ui/kit/FocusModel.h"
#include "ui/kit/SelectSetter.h"
#include "ui/kit/Selectable.h"

using namespace ktv;

namespace {

TEST(FocusModelTest, CurrentAndLastSelection) {
    FocusModel focus;
    Selectable a(focus, "a"), b(focus, "b");
    EXPECT_EQ(focus.CurrentSelected(), nullptr);
    EXPECT_EQ(focus.LastSelected(), nullptr);
    a.Select();
    b.Select();
    EXPECT_TRUE(b.IsSelected());
    EXPECT_FALSE(a.IsSelected());
    focus.SetSelected(nullptr);
    EXPECT_EQ(focus.CurrentSelected(), nullptr);
    EXPECT_EQ(focus.LastSelected(), &b) << "clearing keeps the last selection";
}

TEST(FocusModelTest, ADestroyedControlIsForgotten) {
    FocusModel focus;
    Selectable keep(focus, "keep");
    SelectSetter setter(focus);
    auto gone = std::make_unique<Selectable>(focus, "row");
    setter.SetBackSelect(gone.get());
    setter.SetFirstSelect(gone.get());
    gone->Select();
    // At this point the control is current, last selected and both targets of the setter, so its
    // destruction has to clear every one of those references.
    gone.reset();
    EXPECT_EQ(focus.CurrentSelected(), nullptr);
    EXPECT_EQ(focus.LastSelected(), nullptr);
    keep.Select();
    setter.OnBack();
    setter.OnOpen();
    EXPECT_TRUE(keep.IsSelected()) << "a control that is gone leaves the focus where it is";
    // It reuses the id and may even get the freed address, so neither is enough for the setter to
    // take it for its old target.
    auto reborn = std::make_unique<Selectable>(focus, "row");
    setter.OnBack();
    EXPECT_TRUE(keep.IsSelected()) << "a new control is not the old one";
}

TEST(SelectSetterTest, OpenFocusesTheFirstAndBackReturns) {
    FocusModel focus;
    Selectable opener(focus, "opener"), first(focus, "first");
    SelectSetter setter(focus);
    opener.Select();
    setter.OnOpen();
    EXPECT_TRUE(opener.IsSelected()) << "unset: focus unchanged";
    setter.SetFirstSelect(&first);
    // The back target has to be read before OnOpen moves the focus; afterwards the current control
    // would be first itself.
    setter.SetBackSelect(focus.CurrentSelected());
    setter.OnOpen();
    EXPECT_TRUE(first.IsSelected());
    setter.OnBack();
    EXPECT_TRUE(opener.IsSelected());
    EXPECT_EQ(setter.firstSelectObject(), &first);
    EXPECT_EQ(setter.backSelectObject(), &opener);
}

TEST(SelectSetterTest, AControlOfAnotherFocusModelIsNotSelected) {
    FocusModel mine, other;
    Selectable here(mine, "here");
    Selectable there(other, "there");
    here.Select();
    // The foreign control is refused, yet the call still clears the current selection: here loses
    // the focus and remains only as the last selection.
    mine.SetSelected(&there);
    EXPECT_EQ(mine.CurrentSelected(), nullptr);
    EXPECT_EQ(mine.LastSelected(), &here);
}

}  // namespace
