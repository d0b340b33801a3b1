// The real QML module and bridge over a test run's box screen models, offscreen: the main
// menu walked with keys, the key-pad test page opened, typed on and closed, the toast. After
// each key: what the models say, and that the window shows it (the focus frame's colour around
// the focused tile and nowhere else). Screenshots go to <build>/ui-screens/.
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <memory>

#include <gtest/gtest.h>

#include "QtTestApp.h"
#include "support/TestServices.h"
#include "ui/kit/Selectable.h"
#include "ui/qt/ViewBridge.h"
#include "ui/screens/BoxScreens.h"

namespace {

using namespace ktv;


class BoxView : public ::testing::Test {
protected:
    void SetUp() override {
        run = std::make_unique<test::TestRun>("tv");
        // The operator's services on a closed loopback port: the run reaches nothing outside.
        Settings& settings = run->s().settings;
        settings.apiHost = settings.cdnHost = settings.ftpHost = "127.0.0.1:9";
        settings.searchHost = settings.registryHost = settings.serviceHost = "127.0.0.1:9";
        settings.versionUrl = "http://127.0.0.1:9/version.txt";
        settings.lanEnabled = false;
        screens = std::make_unique<BoxScreens>(run->s());
        run->s().Start();
        screens->Start();
        bridge = std::make_unique<ViewBridge>(run->s().frame, run->s().focus.views);
        view = std::make_unique<QQuickView>();
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        ViewBridge::Install(*view->engine(), *bridge);
        view->setSource(QUrl(QStringLiteral("qrc:/Ktv/Main.qml")));
        ASSERT_EQ(view->status(), QQuickView::Ready) << (view->errors().isEmpty() ? "" : view->errors()[0].toString().toStdString());
        view->resize(1920, 1080);
        view->show();
        view->requestActivate();
        Frames(2);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        // Keys reach the root item only in the active window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        // The tiles' faces are painted pictures: the hero tile shows its pink gradient once
        // they are drawn (the focus colour is never used for it).
        QQuickItem* hero = Item("main/menu/order");
        ASSERT_NE(hero, nullptr);
        ASSERT_TRUE(test::WaitFor([&] { return HeroFaceDrawn(*hero); })) << "the tiles' faces are not drawn";
    }
    void TearDown() override {
        view.reset();  // the view goes before the models it reads
        bridge.reset();
        screens.reset();
        run.reset();
    }

    // Frames of 1/60 s each, as the frame driver runs them, then the bridge's sync.
    void Frames(int n) {
        for (int i = 0; i < n; ++i) {
            run->s().frame.Update(1.0 / 60);
            bridge->Sync();
        }
    }
    // A key clicked on the window (the root item has the focus), then its frame.
    void Key(Qt::Key key) {
        QTest::keyClick(view.get(), key);
        Frames(1);
    }
    bool HeroFaceDrawn(const QQuickItem& hero) {
        QImage shot = view->grabWindow();
        QPointF at = hero.mapToScene(QPointF(hero.width() * 0.1, hero.height() * 0.5));
        QColor c = shot.pixelColor(at.toPoint());
        return c.red() > 180 && c.blue() > 90 && c.green() < 140;
    }
    std::string Focused() const {
        Selectable* s = run->s().focus.CurrentSelected();
        return s ? s->id() : "";
    }
    QQuickItem* Item(const std::string& name) const {
        return test::FindItem(view->rootObject(), QString::fromStdString(name));
    }
    // A screenshot once the window has settled: the focus frame is drawn around the focused
    // control and nowhere else (the frame that left fades out in 120 ms of real time).
    QImage Shot(const std::string& name) {
        if (QQuickItem* focused = Item(Focused())) {
            EXPECT_TRUE(test::WaitFor([&] {
                QImage s = view->grabWindow();
                return test::FocusPixels(s) - test::FocusPixelsAround(s, *focused) < 50;
            })) << "a focus frame is drawn elsewhere than around " << Focused() << " (" << name << ": "
                << test::FocusPixels(view->grabWindow()) << " focus pixels, "
                << test::FocusPixelsAround(view->grabWindow(), *focused) << " around it)";
        }
        QTest::qWait(150);  // pictures painted in a later frame (icons) are drawn too
        QImage shot = view->grabWindow();
        shot.save(QString::fromStdString(test::ScreenshotPath(name)));
        return shot;
    }
    // The window shows the focus on this control: its frame is drawn (after the 120 ms
    // fade) and the control's item says it is focused.
    void ExpectShownFocused(const std::string& id) {
        QQuickItem* item = Item(id);
        ASSERT_NE(item, nullptr) << id;
        EXPECT_TRUE(item->property("focused").toBool()) << id;
        EXPECT_TRUE(test::WaitFor([&] { return test::FocusPixelsAround(view->grabWindow(), *item) > 2000; }))
            << "no focus frame drawn around " << id;
        EXPECT_TRUE(test::WaitFor([&] { return std::abs(item->scale() - 1.05) < 1e-6; })) << id << " not scaled up";
    }
    const ViewFields& Model(const char* id) const {
        const ViewFields* f = run->s().focus.views.Find(id);
        EXPECT_NE(f, nullptr) << id;
        static ViewFields none;
        return f ? *f : none;
    }

    std::unique_ptr<test::TestRun> run;
    std::unique_ptr<BoxScreens> screens;
    std::unique_ptr<ViewBridge> bridge;
    std::unique_ptr<QQuickView> view;
};

TEST_F(BoxView, MainMenuWalkWithTheKeys) {
    ASSERT_EQ(Focused(), "main/menu/order");
    ExpectShownFocused("main/menu/order");
    QImage first = Shot("box-main");
    // The other tiles show no focus.
    EXPECT_LT(test::FocusPixelsAround(first, *Item("main/menu/ordered"), 0), 50);
    EXPECT_TRUE(view->rootObject()->hasActiveFocus()) << "focus is never QML's";

    struct Step {
        Qt::Key key;
        const char* focused;
    };
    const Step walk[] = {
        {Qt::Key_Right, "main/menu/ordered"},  {Qt::Key_Right, "main/menu/singer"},
        {Qt::Key_Right, "main/menu/language"}, {Qt::Key_Right, "main/menu/language"},  // the row's end
        {Qt::Key_Down, "main/menu/talent"},    {Qt::Key_Down, "main/menu/feedback"},
        {Qt::Key_Right, "main/menu/network"},  {Qt::Key_Right, "main/menu/cache"},
        {Qt::Key_Right, "main/menu/keypadTest"}, {Qt::Key_Up, "main/menu/talent"},
        {Qt::Key_Left, "main/menu/mood"},      {Qt::Key_Up, "main/menu/order"},
        {Qt::Key_Left, "main/menu/order"},
    };
    std::string before = Focused();
    for (const Step& s : walk) {
        Key(s.key);
        ASSERT_EQ(Focused(), s.focused) << "after key " << s.key << " from " << before;
        ExpectShownFocused(s.focused);
        if (before != s.focused) {
            QQuickItem* old = Item(before);
            ASSERT_NE(old, nullptr);
            EXPECT_FALSE(old->property("focused").toBool()) << before;
            EXPECT_TRUE(test::WaitFor([&] { return old->scale() == 1.0; })) << before << " still scaled";
        }
        before = s.focused;
        EXPECT_TRUE(view->rootObject()->hasActiveFocus());
    }
    // Held keys: auto-repeat presses walk on.
    QTest::keyPress(view.get(), Qt::Key_Right);
    Frames(1);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), true);
    QGuiApplication::sendEvent(view.get(), &repeat);
    Frames(1);
    QTest::keyRelease(view.get(), Qt::Key_Right);
    Frames(1);
    EXPECT_EQ(Focused(), "main/menu/singer");
    ExpectShownFocused("main/menu/singer");
    Shot("box-main-walked");
}

TEST_F(BoxView, AButtonOfALaterStepShowsTheToast) {
    Key(Qt::Key_Right);
    ASSERT_EQ(Focused(), "main/menu/ordered");
    ExpectShownFocused("main/menu/ordered");
    Key(Qt::Key_Return);
    EXPECT_EQ(ViewText(Model("toast").Get("text")), BoxScreens::kNotYetToast);
    Frames(20);  // into the toast's full opacity
    QQuickItem* toast = Item("toast");
    ASSERT_NE(toast, nullptr);
    EXPECT_TRUE(toast->isVisible());
    QQuickItem* text = Item("toast/text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->property("text").toString().toStdString(), BoxScreens::kNotYetToast);
    Shot("box-toast");
    Frames(60 * 3);  // 2 s and the fade out
    EXPECT_FALSE(toast->isVisible());
}

TEST_F(BoxView, KeypadPageOpensTypesAndClosesWithBack) {
    for (Qt::Key k : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right})
        Key(k);
    ASSERT_EQ(Focused(), "main/menu/keypadTest");
    QQuickItem* page = Item("page/keypad");
    EXPECT_TRUE(page == nullptr || !page->isVisible());  // made when it first opens
    Key(Qt::Key_Return);
    Frames(30);
    page = Item("page/keypad");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(ViewText(Model("main").Get("currentPage")), "page/keypad");
    EXPECT_TRUE(page->isVisible());
    ASSERT_EQ(Focused(), "search/key0");
    ExpectShownFocused("search/key0");
    Shot("box-keypad");

    // OK on a key opens its pad; the pad's centre holds the focus; Up types the first
    // character, Right the third.
    Key(Qt::Key_Return);
    QQuickItem* pad = Item("search/pad");
    ASSERT_NE(pad, nullptr);
    EXPECT_TRUE(pad->isVisible());
    EXPECT_EQ(Focused(), "search/pad/close");
    ExpectShownFocused("search/pad/close");
    Shot("box-keypad-pad");
    const auto labels = std::get<std::vector<std::string>>(Model("search/pad").Get("labels"));
    ASSERT_GE(labels.size(), 3u);
    Key(Qt::Key_Up);
    EXPECT_FALSE(pad->isVisible());
    EXPECT_EQ(Focused(), "search/key0");
    Key(Qt::Key_Return);
    Key(Qt::Key_Right);
    std::string typed = labels[0] + labels[2];
    EXPECT_EQ(ViewText(Model("search").Get("text")), typed);
    QQuickItem* text = Item("search/text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->property("text").toString().toStdString(), typed);
    Shot("box-keypad-typed");

    // Back with the pad open closes only the pad; the next Back closes the page and gives
    // the focus back to the button that opened it.
    Key(Qt::Key_Return);
    EXPECT_TRUE(pad->isVisible());
    Key(Qt::Key_Escape);
    EXPECT_FALSE(pad->isVisible());
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(ViewText(Model("main").Get("currentPage")), "page/keypad");
    Key(Qt::Key_Escape);
    Frames(30);
    EXPECT_EQ(ViewText(Model("main").Get("currentPage")), "");
    EXPECT_FALSE(page->isVisible());
    EXPECT_EQ(Focused(), "main/menu/keypadTest");
    ExpectShownFocused("main/menu/keypadTest");
}

TEST_F(BoxView, AStillScreenIsNotRedrawn) {
    int swaps = 0;
    QObject::connect(view.get(), &QQuickWindow::frameSwapped, [&] { ++swaps; });
    // Let the first frames and the focus fade settle, then count redraws over idle frames.
    QQuickItem* order = Item("main/menu/order");
    ASSERT_NE(order, nullptr);
    ASSERT_TRUE(test::WaitFor([&] { return std::abs(order->scale() - 1.05) < 1e-6; }));
    QTest::qWait(200);
    swaps = 0;
    for (int i = 0; i < 30; ++i) {
        Frames(1);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(swaps, 0) << "nothing changed, nothing drawn";
    Key(Qt::Key_Right);
    EXPECT_TRUE(test::WaitFor([&] { return swaps > 0; })) << "the moved focus is not drawn";
}

}  // namespace
