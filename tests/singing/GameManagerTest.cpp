/*
 * Tests how GameManager reacts to the back key and the on-screen back button, and how its state
 * setters notify listeners. A press on the main or singing screen first shows a warning and opens
 * a three second window; a second press inside it quits the app or leaves the song. On the main
 * screen, an action on BackbuttonStack takes the press instead. Time advances only through frames,
 * so each test decides exactly how much of the window has passed.
 */
#include <gtest/gtest.h>

#include "singing/GameManager.h"
#include "support/TestServices.h"

using namespace ktv;
using ktv::test::TestRun;

namespace {

struct BackHandling : ::testing::Test {
    TestRun run;
    GameManager& gm = *run.s().gameManager;
    int stopSings = 0;
    void SetUp() override {
        run.s().Start();
        // Counts the ends of singing, which is how the tests tell leaving a song from quitting the
        // app.
        gm.OnSingStop.Add([this] { ++stopSings; });
    }
    // Frames of dt with no key, totalling `seconds`.
    void Idle(double seconds, double dt = 0.1) {
        // The small margin absorbs rounding: ten additions of 0.1 give slightly less than 1, and
        // without it Idle(1.0) would run an eleventh frame.
        for (double t = 0; t + 1e-9 < seconds; t += dt) run.Frame(dt);
    }
    size_t Toasts() const { return run.services->toast.ShownCount(); }
    const std::string& ToastText() const { return run.services->toast.Text(); }
    int Quits() const { return run.host->quitRequests; }
};

}  // namespace

TEST_F(BackHandling, MainScreenFirstPressWarnsSecondWithinThreeSecondsQuits) {
    // The second argument of Frame is the back key going down in that frame.
    run.Frame(0.1, true);
    EXPECT_EQ(ToastText(), GameManager::kQuitToast);
    EXPECT_TRUE(gm.clickedBefore);
    EXPECT_TRUE(run.s().log.Contains(GameManager::kFirstPressLine));
    // About 2.5 s after the warning the window is still open, and waiting alone must not quit.
    Idle(2.5);
    EXPECT_EQ(Quits(), 0);
    run.Frame(0.1, true);
    EXPECT_EQ(Quits(), 1);
    EXPECT_EQ(run.host->kills, 1);
    EXPECT_TRUE(run.s().log.Contains(GameManager::kSecondPressLine));
}

TEST_F(BackHandling, SecondPressAfterTheWindowWarnsAgain) {
    run.Frame(0.1, true);
    // 3.2 s is past the window, so the next press counts as a first one and warns again instead of
    // quitting.
    Idle(3.2);
    EXPECT_FALSE(gm.clickedBefore);
    run.Frame(0.1, true);
    EXPECT_EQ(Quits(), 0);
    EXPECT_EQ(Toasts(), 2u);
    EXPECT_EQ(ToastText(), GameManager::kQuitToast);
    EXPECT_TRUE(gm.clickedBefore) << "a new window is open";
}

TEST_F(BackHandling, WindowLengthIsCountedInFrameTime) {
    // Big frames: 0.9 s each. The window covers the frames whose summed time is below 3 s
    // when they start counting, so the press in the 4th frame after opening still counts.
    run.Frame(0.9, true);
    for (int i = 0; i < 3; ++i) run.Frame(0.9);
    // The three idle frames add up to 2.7 s, still below 3, so this frame is inside the window
    // although it ends at 3.6 s.
    run.Frame(0.9, true);
    EXPECT_EQ(Quits(), 1);
}

TEST_F(BackHandling, KeyDownOpeningTheWindowIsNotCountedTwice) {
    run.Frame(0.1, true);
    // The press that opened the window must be used up in its own frame. If it were still seen
    // here, one press would quit.
    run.Frame(0.1);
    EXPECT_EQ(Quits(), 0);
    EXPECT_TRUE(gm.clickedBefore);
}

TEST_F(BackHandling, OpenPanelTakesTheBackKey) {
    int closed = 0;
    gm.StackBackEvent([&] {
        ++closed;
        // GameManager runs the action but does not take it off the stack; the action has to remove
        // itself.
        gm.BackbuttonStack.pop_back();
    });
    run.Frame(0.1, true);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(Toasts(), 0u);
    EXPECT_FALSE(gm.clickedBefore);
    EXPECT_TRUE(gm.BackbuttonStack.empty());
}

TEST_F(BackHandling, ActionThatDoesNotPopRunsAgainOnTheNextPress) {
    int runs = 0;
    gm.StackBackEvent([&] { ++runs; });
    run.Frame(0.1, true);
    run.Frame(0.1, true);
    // The same entry answered both presses and is still on the stack.
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(gm.BackbuttonStack.size(), 1u);
}

TEST_F(BackHandling, OpeningAPanelCancelsTheQuitWindow) {
    run.Frame(0.1, true);
    int closed = 0;
    gm.StackBackEvent([&] {
        ++closed;
        gm.BackbuttonStack.pop_back();
    });
    // A frame without a key is enough for the new stack entry to close the open window. The next
    // press then goes to the panel and cannot quit.
    run.Frame(0.1);
    EXPECT_FALSE(gm.clickedBefore);
    run.Frame(0.1, true);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(Quits(), 0);
}

TEST_F(BackHandling, SingingScreenIgnoresPanelsAndSecondPressLeavesIt) {
    int closed = 0;
    gm.StackBackEvent([&] { ++closed; });
    // With the singing screen active the stack is passed over, so the panel action above must not
    // run even though it is still there.
    gm.SingCanvas.SetActive(true);
    gm.MainCanvas.SetActive(false);
    run.Frame(0.1, true);
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(ToastText(), GameManager::kSingExitToast);
    Idle(1.0);
    run.Frame(0.1, true);
    EXPECT_EQ(stopSings, 1);
    EXPECT_FALSE(gm.clickedBefore);
    EXPECT_EQ(Quits(), 0);
    EXPECT_TRUE(gm.MainCanvas.active);
}

TEST_F(BackHandling, SingingWindowRunsOutAfterThreeSeconds) {
    gm.SingCanvas.SetActive(true);
    run.Frame(0.1, true);
    Idle(3.1);
    EXPECT_FALSE(gm.clickedBefore);
    run.Frame(0.1, true);
    EXPECT_EQ(stopSings, 0);
    EXPECT_EQ(Toasts(), 2u);
}

TEST_F(BackHandling, OnScreenButtonTwiceQuitsOnTheSecondPressEvenInTheNextFrame) {
    gm.BackButtonClick();
    EXPECT_EQ(ToastText(), GameManager::kQuitToast);
    // The button needs no pause between presses: one short frame later the second click already
    // confirms.
    run.Frame(0.016);
    gm.BackButtonClick();
    EXPECT_EQ(Quits(), 1);
}

TEST_F(BackHandling, ButtonAndKeyShareTheWindow) {
    run.Frame(0.1, true);  // key first
    // Key and button use the same clickedBefore state, so either can confirm what the other
    // started.
    gm.BackButtonClick();  // then the on-screen button
    EXPECT_EQ(Quits(), 1);
}

TEST_F(BackHandling, OnScreenButtonOnTheSingingScreen) {
    gm.SingCanvas.SetActive(true);
    gm.BackButtonClick();
    EXPECT_EQ(ToastText(), GameManager::kSingExitToast);
    run.Frame(0.1, true);  // the key confirms what the button armed
    EXPECT_EQ(stopSings, 1);
    gm.SingCanvas.SetActive(true);
    Idle(3.0);
    // The earlier stop closed its window, so this click only warns and the one after it leaves the
    // song.
    gm.BackButtonClick();
    gm.BackButtonClick();
    EXPECT_EQ(stopSings, 2);
    EXPECT_FALSE(gm.clickedBefore);
}

TEST_F(BackHandling, OnScreenButtonWithAPanelRunsItsAction) {
    int closed = 0;
    gm.StackBackEvent([&] { ++closed; gm.BackbuttonStack.pop_back(); });
    gm.BackButtonClick();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(gm.clickedBefore);
}

TEST(GameManagerState, CoverLayersDriveTheMainPanel) {
    TestRun run;
    GameManager& gm = *run.s().gameManager;
    struct Row {
        int count;
        bool interactable;
    };
    // Only a count above zero blocks the main panel. A negative count is stored as it is and
    // leaves the panel usable.
    for (Row r : {Row{1, false}, Row{0, true}, Row{2, false}, Row{-1, true}}) {
        gm.CoverLayerCount(r.count);
        EXPECT_EQ(gm.CoverLayerCount(), r.count);
        EXPECT_EQ(gm.mainPanelG.interactable, r.interactable) << r.count;
    }
}

TEST(GameManagerState, SettingIsTVFiresEveryTime) {
    TestRun run;
    GameManager& gm = *run.s().gameManager;
    std::vector<bool> seen;
    gm.OnTVDetect.Add([&](bool v) { seen.push_back(v); });
    // Setting the same value again still notifies, so listeners cannot take the event as proof of
    // a change.
    gm.isTV(false);
    gm.isTV(false);
    gm.isTV(true);
    EXPECT_EQ(seen, (std::vector<bool>{false, false, true}));
}

TEST(GameManagerState, LoginStateEvent) {
    TestRun run;
    GameManager& gm = *run.s().gameManager;
    std::vector<bool> seen;
    gm.OnLoginStateChange.Add([&](bool v) { seen.push_back(v); });
    gm.SetLoginState(true);
    EXPECT_TRUE(gm.IsLogin());
    gm.SetLoginState(false);
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST(GameManagerState, StartNamesTheDownloadFolderAndKeepsTheScreenOn) {
    TestRun run;
    run.s().Start();
    // The path ends in a slash, so a file name can be appended directly.
    EXPECT_EQ(run.s().gameManager->FullLocalDataFolderPath(), run.s().paths.persistentDataPath + "/DownloadSong/");
    EXPECT_TRUE(run.host->keepScreenOn);
}

TEST(DetectAndroidTVTest, RoleFromTheUiMode) {
    struct Row {
        const char* role;
        bool isTV;
        const char* line;
    };
    for (Row r : {Row{"tv", true, "############ This is an AndroidTV device"},
                  Row{"phone", false, "@@@@@@@@@@@@ This is NOT an AndroidTV device"}}) {
        TestRun run(r.role);
        int fired = 0;
        // The listener has to be added before Start, because detection happens there and fires
        // once, for a phone as well as for a TV.
        run.s().gameManager->OnTVDetect.Add([&](bool) { ++fired; });
        run.s().Start();
        EXPECT_EQ(run.s().gameManager->isTV(), r.isTV) << r.role;
        EXPECT_EQ(fired, 1);
        EXPECT_TRUE(run.s().log.Contains(r.line));
    }
}
