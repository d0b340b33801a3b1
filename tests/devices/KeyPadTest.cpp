/*
 * Drives the on-screen search keys, the pop-up pad that picks one character of a key, and two
 * small input helpers through simulated key presses. Ok on a search key opens the pad, an arrow
 * types a character and closes it, and the focus goes back to the key that opened it. The pad
 * shares the back stack with ordinary panels and reads the same frame input as focus navigation,
 * so much of the checking is about one press not being used twice. The layout parser is tested on
 * its own, with good and bad JSON.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/AndroidBoxInputFix.h"
#include "devices/ImageTransparentClick.h"
#include "devices/KeyChars.h"
#include "devices/SearchPanel.h"
#include "support/ScreenRun.h"

using namespace ktv;
using namespace ktv::test;

namespace {

// Small layouts with uneven keys: CN has two keys, with three and four characters, and EN has
// three. That covers an empty Down slot, a full key, and a key that exists in one layout but not
// in the other.
KeyChars Layouts() {
    std::string error;
    auto keys = KeyChars::Parse(R"({"keyCharCN": [["a", "b", "c"], ["ㄅ", "ㄆ", "ㄇ", "ㄈ"]],
                                    "keyCharEN": [["A"], ["B", "C"], ["D"]]})",
                                &error);
    EXPECT_TRUE(keys) << error;
    return *keys;
}

// A search box on a started run, its key pad wired to the controller's back stack and run
// after the key router, as the box's screens do.
struct SearchRun : ScreenRun {
    SearchPanel search{s().focus, "search", Layouts()};
    std::vector<std::string> changes;
    SearchRun() {
        // These callbacks, and the ones below, capture this, so a SearchRun must stay where it was
        // built and not be copied or moved.
        search.popUpKey.links.stackBackEvent = [this](std::function<void()> a) { game().StackBackEvent(std::move(a)); };
        // Removes the top entry without looking at it, so the pad may call this only while its own
        // entry is the last one on the stack.
        search.popUpKey.links.popBackEvent = [this] { game().BackbuttonStack.pop_back(); };
        search.onInputFieldChanged.Add([this](const std::string& t) { changes.push_back(t); });
        s().frame.AddUpdate([this] { search.popUpKey.Update(s().frame.input); });
        // Gives the tests a known starting focus, so the first Ok opens the pad of key 0.
        search.KeyButton(0).Select();
    }
};

TEST(KeyPadTest, EachDirectionTypesItsCharacterAndClosesThePad) {
    struct Row {
        Key key;
        const char* typed;
    };
    // Characters are dealt out in the order Up, Left, Right, Down, so "a", "b", "c" leaves nothing
    // for Down. Pressing Down then closes the pad and types no text.
    for (Row r : {Row{Key::Up, "a"}, Row{Key::Left, "b"}, Row{Key::Right, "c"}, Row{Key::Down, ""}}) {
        // A fresh run for each direction keeps the text, the focus and the back stack of one row
        // out of the next.
        SearchRun run;
        run.Press(Key::Ok);
        ASSERT_TRUE(run.search.popUpKey.IsShown());
        EXPECT_EQ(run.Focused(), "search/pad/close");
        EXPECT_EQ(run.search.popUpKey.keysText[3], "") << "a key with three characters leaves Down empty";
        run.Press(r.key);
        EXPECT_EQ(run.search.inputField.text(), r.typed);
        EXPECT_FALSE(run.search.popUpKey.IsShown());
        EXPECT_EQ(run.Focused(), "search/key0") << "the focus returns to the key that opened the pad";
        EXPECT_TRUE(run.game().BackbuttonStack.empty());
    }
}

TEST(KeyPadTest, BackOnAnOpenPadClosesOnlyThePad) {
    SearchRun run;
    TestPanel panel(*run.context, "panels/Order");
    panel.OpenPanel();
    // Puts the focus back on a search key after the panel opened, so that Ok opens the pad. The
    // stack then holds the panel's entry below the pad's.
    run.search.KeyButton(0).Select();
    run.Press(Key::Ok);
    ASSERT_EQ(run.game().BackbuttonStack.size(), 2u);
    run.Press(Key::Escape);
    EXPECT_FALSE(run.search.popUpKey.IsShown());
    EXPECT_TRUE(panel.IsOpen());
    // Escape took one entry off the stack. Had the router and the pad both acted on the press, the
    // panel would have closed too.
    EXPECT_EQ(run.game().BackbuttonStack.size(), 1u);
    EXPECT_EQ(run.Focused(), "search/key0");
    EXPECT_TRUE(run.search.inputField.text().empty());
}

TEST(KeyPadTest, TypingTwoCharactersReportsEachText) {
    SearchRun run;
    run.Press(Key::Ok);
    run.Press(Key::Up);
    run.Press(Key::Right);  // the pad is closed: the focus moves to the next key
    EXPECT_EQ(run.Focused(), "search/key1");
    run.Press(Key::Ok);
    run.Press(Key::Left);
    EXPECT_EQ(run.changes, (std::vector<std::string>{"a", "aㄆ"}));
    run.search.Backspace();
    run.search.Backspace();
    run.search.Backspace();
    run.search.DeleteText();
    // Four deletions give two reports: "aㄆ" becomes "a", then "". The third Backspace and
    // DeleteText meet an empty text and report nothing. ㄆ takes three bytes in UTF-8, so removing
    // a single byte would leave a broken string.
    EXPECT_EQ(run.changes, (std::vector<std::string>{"a", "aㄆ", "a", ""})) << "backspace drops a whole character";
}

TEST(KeyPadTest, OneCharacterAFrameAtMost) {
    SearchRun run;
    run.Press(Key::Ok);
    // The three keys go down in the same frame, and their order in this list does not decide which
    // one types.
    run.Frame({Key::Down, Key::Left, Key::Up});  // up is looked at first
    EXPECT_EQ(run.search.inputField.text(), "a");
    EXPECT_EQ(run.Focused(), "search/key0") << "the arrows that typed did not also move the focus";
}

TEST(KeyPadTest, TheLayoutSwitchRelabelsAndRelinksTheKeys) {
    SearchRun run;
    EXPECT_EQ(run.search.KeyButton(1).label, "ㄅㄆㄇㄈ");
    // Focus must skip a button that has no key in the current layout, while the button object
    // itself stays in place.
    EXPECT_FALSE(run.search.KeyButton(2).CanFocus()) << "CN has two keys";
    run.search.SetLayout(SearchPanel::Layout::EN);
    EXPECT_EQ(run.search.KeyButton(1).label, "BC");
    EXPECT_TRUE(run.search.KeyButton(2).CanFocus());
    run.search.KeyButton(1).Select();
    run.Press(Key::Ok);
    // EN key 1 holds "B" and "C", and Left takes the second, which shows that the pad uses the new
    // layout and not just the new label.
    run.Press(Key::Left);
    EXPECT_EQ(run.search.inputField.text(), "C");
    run.Press(Key::Down);
    EXPECT_EQ(run.Focused(), "search/backspace");
}

TEST(KeyPadTest, HoldingDownOnTheSecondFieldClearsTheFocusOnce) {
    ScreenRun run;
    Selectable first(run.s().focus, "reg/phone"), second(run.s().focus, "reg/code"), below(run.s().focus, "reg/send");
    first.SetNavigation(Direction::Down, &second);
    second.SetNavigation(Direction::Down, &below);
    AndroidBoxInputFix fix(run.s().focus);
    fix.secondInputField = &second;
    run.s().frame.AddUpdate([&] { fix.Update(run.s().frame.input); });
    second.Select();
    // Pressed on the input directly so that the key stays down over several frames, until the
    // Release below.
    run.s().frame.input.Press(Key::Down);
    run.Frame();
    // The focus is cleared instead of moving on to the linked field below.
    EXPECT_EQ(run.Focused(), "(none)");
    EXPECT_TRUE(fix.navigationLocked);
    // Selecting the field again while Down is held shows that the lock, not the lack of focus,
    // prevents a second clearing.
    second.Select();
    run.Frame();  // Down still held: not a new press
    EXPECT_EQ(run.Focused(), "reg/code");
    run.s().frame.input.Release(Key::Down);
    run.Frame();
    EXPECT_FALSE(fix.navigationLocked);
    first.Select();
    run.Press(Key::Down);
    EXPECT_EQ(run.Focused(), "reg/code") << "Down from the first field moves as usual";
}

TEST(KeyCharsTest, ShippedLayoutsOfferZhuyinAndAddressCharacters) {
    std::string error;
    auto keys = KeyChars::Load(KeyChars::DefaultPath(), &error);
    ASSERT_TRUE(keys) << error;
    std::string cn, en;
    for (auto& k : keys->keyCharCN)
        for (auto& c : k.charPerKey) cn += c;
    for (auto& k : keys->keyCharEN)
        for (auto& c : k.charPerKey) en += c;
    // An exact comparison, so a symbol that is lost, doubled or out of order fails. The EN check
    // below merely asks that each character is present somewhere.
    EXPECT_EQ(cn, "ㄅㄆㄇㄈㄉㄊㄋㄌㄍㄎㄏㄐㄑㄒㄓㄔㄕㄖㄗㄘㄙㄧㄨㄩㄚㄛㄜㄝㄞㄟㄠㄡㄢㄣㄤㄥㄦ");
    for (char c : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.@-_"))
        EXPECT_NE(en.find(c), std::string::npos) << c;
}

TEST(KeyCharsTest, ABadLayoutFileSaysWhatIsWrong) {
    struct Row {
        const char* name;
        const char* json;
        const char* error;
    };
    // The expected texts are fragments of the message. Keys are numbered from 0, so the empty
    // second key is reported as "key 1".
    std::vector<Row> rows = {
        {"not JSON", "{", "not a JSON object"},
        {"no EN layout", R"({"keyCharCN": [["a"]]})", "keyCharEN must be"},
        {"five on a key", R"({"keyCharCN": [["a","b","c","d","e"]], "keyCharEN": [["a"]]})", "keyCharCN key 0"},
        {"empty key", R"({"keyCharCN": [["a"]], "keyCharEN": [["a"], []]})", "keyCharEN key 1"},
        {"empty text", R"({"keyCharCN": [[""]], "keyCharEN": [["a"]]})", "empty or non-text"},
        {"a number", R"({"keyCharCN": [[1]], "keyCharEN": [["a"]]})", "empty or non-text"},
    };
    for (auto& r : rows) {
        std::string error;
        EXPECT_FALSE(KeyChars::Parse(r.json, &error)) << r.name;
        EXPECT_NE(error.find(r.error), std::string::npos) << r.name << ": " << error;
    }
    std::string error;
    EXPECT_FALSE(KeyChars::Load("/nonexistent/KeyChars.json", &error));
    EXPECT_NE(error.find("cannot be read"), std::string::npos);
}

TEST(ImageTransparentClickTest, SetsTheThresholdOnlyWithAPicture) {
    // Supplies the log that is read at the end. The call without a picture comes last, so its
    // message must be the latest record.
    ScreenRun run;
    ImageTransparentClick with, without;
    with.OnEnable(true);
    without.OnEnable(false);
    EXPECT_FLOAT_EQ(with.alphaHitTestMinimumThreshold, 0.001f);
    EXPECT_FLOAT_EQ(without.alphaHitTestMinimumThreshold, 0);
    EXPECT_EQ(run.s().log.Records().back().text, "Don't have Image component");
}

}  // namespace
