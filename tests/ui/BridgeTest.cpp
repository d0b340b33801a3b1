// The generic bridge over small models of the tests' own: fields, lists, ids that come and
// go, keys, and the frame driver.
#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "QtTestApp.h"
#include "app/Frame.h"
#include "ui/kit/ViewFields.h"
#include "ui/kit/ViewRegistry.h"
#include "online/web/DownloadHandlerTextureCache.h"
#include "remote/qr/QRBarcodeReader.h"
#include "remote/qr/QRImage.h"
#include "ui/qt/FrameDriver.h"
#include "ui/qt/ImageProviders.h"
#include "ui/qt/QtTextMeasurer.h"
#include "ui/qt/KeyRouting.h"
#include "ui/qt/ModelObject.h"
#include "ui/qt/RowsModel.h"
#include "ui/qt/ViewBridge.h"

namespace {

using namespace ktv;


// A model object with a text, a flag, a number, a list of texts and an action.
struct FakeObject {
    std::string text = "點歌";
    bool on = false;
    int count = 3;
    std::vector<std::string> labels{"ㄅ", "ㄆ"};
    std::vector<ViewArgs> calls;
    ViewFields fields;
    FakeObject() {
        // Each field reads its member at the time it is asked, so a test only assigns to the
        // member and calls Sync. The closures hold this: a copied or moved FakeObject would still
        // read the first one.
        fields.Text("text", text).Flag("on", on).Number("count", count).Field("labels", [this] { return ViewValue(labels); });
        fields.Do("press", [this](const ViewArgs& a) { calls.push_back(a); });
    }
};

struct FakeList {
    std::vector<std::string> rows{"a", "b", "c"};
    // Counts calls of fill, so a test can tell a row that was kept from one that was read again.
    int fills = 0;
    ViewList list;
    std::vector<std::pair<std::string, size_t>> calls;
    FakeList() {
        list.roles = {"id", "label"};
        list.count = [this] { return rows.size(); };
        list.fill = [this](size_t i, ViewList::Row& row) {
            ++fills;
            // Values stand in the order of list.roles, id first and then label. The id is made
            // from the index and the label from the text: row 1 gives "row1" and "b".
            row = {ViewValue("row" + std::to_string(i)), ViewValue(rows[i])};
        };
        // Accepts whatever name it is given and records it with the row index, so a test checks
        // what arrived rather than which actions exist.
        list.call = [this](std::string_view name, size_t i, const ViewArgs&) {
            calls.emplace_back(std::string(name), i);
            return true;
        };
    }
};

// The order of the members matters: the bridge is built on references to frame and views, so it
// must come after them and is destroyed before them.
struct Bridge {
    Frame frame;
    ViewRegistry views;
    ViewBridge bridge{frame, views};
};

TEST(ViewBridge, ObjectFieldsReachQmlAndOnlyChangesAreAnnounced) {
    Bridge b;
    FakeObject model;
    // Declared after the model, so the registration ends before the fields it refers to are
    // destroyed.
    ViewRegistration reg(b.views, "main", model.fields);
    auto* o = qobject_cast<ModelObject*>(b.bridge.object("main"));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o, b.bridge.object("main"));  // one object per id
    EXPECT_TRUE(o->value("present").toBool());
    EXPECT_EQ(o->value("text").toString(), QString::fromUtf8("點歌"));
    EXPECT_EQ(o->value("count").toLongLong(), 3);
    EXPECT_EQ(o->value("labels").toStringList(), (QStringList{QString::fromUtf8("ㄅ"), QString::fromUtf8("ㄆ")}));

    // A QML binding on two fields: it is re-evaluated only when one of them really changes.
    QQmlEngine engine;
    ViewBridge::Install(engine, b.bridge);
    QQmlComponent c(&engine);
    // The count sits inside a JavaScript object because changing counter.n sends no change signal.
    // With a plain int property the binding on shown would depend on a value it writes itself, and
    // would loop.
    c.setData("import QtQuick\nimport KtvBridge\nQtObject {\n"
              "  property var node: Ktv.object('main')\n"
              "  property var counter: ({ n: 0 })\n"
              "  function evaluations() { return counter.n }\n"
              "  property string shown: { counter.n += 1; return node.text + (node.on ? '+' : '-') }\n}",
              QUrl());
    // create() hands ownership to the caller. The pointer is declared after the engine, so the
    // object is gone before its engine is.
    std::unique_ptr<QObject> view(c.create());
    ASSERT_NE(view, nullptr) << c.errorString().toStdString();
    EXPECT_EQ(view->property("shown").toString(), QString::fromUtf8("點歌-"));
    auto evaluations = [&] {
        QVariant n;
        QMetaObject::invokeMethod(view.get(), "evaluations", Q_RETURN_ARG(QVariant, n));
        return n.toInt();
    };
    int before = evaluations();
    // The number of evaluations during creation is left open; the later checks count from this
    // value.
    EXPECT_GE(before, 1);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(b.bridge.Sync());
    EXPECT_EQ(evaluations(), before) << "nothing changed, nothing re-evaluated";
    model.on = true;
    EXPECT_TRUE(b.bridge.Sync());
    EXPECT_EQ(view->property("shown").toString(), QString::fromUtf8("點歌+"));
    // Exactly one more evaluation: on changed, while text, the binding's other field, did not.
    EXPECT_EQ(evaluations(), before + 1);
    model.count = 4;  // not bound: announced to the map, the binding stays
    EXPECT_TRUE(b.bridge.Sync());
    EXPECT_EQ(o->value("count").toLongLong(), 4);
    EXPECT_EQ(evaluations(), before + 1);

    // The arguments change type on the way: the int 2 arrives as int64_t and the QString as a
    // UTF-8 std::string, while the bool stays a bool.
    EXPECT_TRUE(o->call("press", {QVariant(2), QString::fromUtf8("ㄅ"), true}));
    ASSERT_EQ(model.calls.size(), 1u);
    EXPECT_EQ(model.calls[0], (ViewArgs{int64_t(2), std::string("ㄅ"), true}));
    EXPECT_FALSE(o->call("missing"));
}

TEST(ViewBridge, TheVideoSourceIsAskedOnlyWhenAnItemNeedsTheHandle) {
    // The box's source starts libmpv: a box that shows no video item must never ask it.
    Frame frame;
    ViewRegistry views;
    ViewBridge bridge(frame, views);
    int asked = 0;
    bridge.SetVideoSource([&] {
        ++asked;
        return std::shared_ptr<MpvHandle>();
    });
    // Setting the source must not call it; the first call comes from VideoHandle() below.
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(bridge.VideoHandle(), nullptr);
    EXPECT_EQ(asked, 1);
    bridge.VideoHandle();
    EXPECT_EQ(asked, 2) << "no handle came: the next item asks again";
}

TEST(ViewBridge, IdsAreResolvedAgainWhenObjectsComeAndGo) {
    Bridge b;
    // Both pointers are taken once and used to the end of the test, as a QML view would hold them
    // while the models behind the ids change.
    auto* o = qobject_cast<ModelObject*>(b.bridge.object("page/keypad"));
    auto* l = qobject_cast<RowsModel*>(b.bridge.list("search/keys"));
    EXPECT_FALSE(o->value("present").toBool());  // asked for before the page exists
    EXPECT_FALSE(l->present());
    EXPECT_FALSE(o->call("press"));
    {
        // The inner scope ends the registrations at its closing brace, in reverse order of
        // declaration: first the list and the fields leave the registry, then the models are
        // destroyed.
        FakeObject model;
        model.on = true;
        FakeList rows;
        ViewRegistration reg(b.views, "page/keypad", model.fields);
        ViewListRegistration lreg(b.views, "search/keys", rows.list);
        EXPECT_TRUE(b.bridge.Sync());
        EXPECT_TRUE(o->value("present").toBool());
        EXPECT_TRUE(o->value("on").toBool());
        EXPECT_EQ(l->count(), 3);
        EXPECT_TRUE(o->call("press"));
        EXPECT_EQ(model.calls.size(), 1u);
    }
    // Gone: the fields fall back to empty values (a view bound to "on" hides) and calls fail.
    EXPECT_FALSE(o->call("press"));
    // The call above already failed without this Sync, so an action cannot reach a model that has
    // gone. The values and the row count are checked only after it.
    b.bridge.Sync();
    EXPECT_FALSE(o->value("present").toBool());
    EXPECT_FALSE(o->value("on").toBool());
    EXPECT_EQ(o->value("text").toString(), QString());
    EXPECT_EQ(l->count(), 0);
    // Another object at the same id is picked up by the same QML object.
    FakeObject again;
    again.text = "EN";
    ViewRegistration reg(b.views, "page/keypad", again.fields);
    b.bridge.Sync();
    EXPECT_TRUE(o->value("present").toBool());
    EXPECT_EQ(o->value("text").toString(), "EN");
}

TEST(RowsModel, RowsAreFilledOnDemandAndChangesAreAnnouncedByVersion) {
    Bridge b;
    FakeList rows;
    ViewListRegistration reg(b.views, "main/menu", rows.list);
    auto* l = qobject_cast<RowsModel*>(b.bridge.list("main/menu"));
    // Checks the model's consistency at each signal it sends during the test; in Fatal mode a
    // violation aborts the whole test program.
    QAbstractItemModelTester tester(l, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(l->rowCount(), 3);
    // Role numbers follow the order of list.roles, so label, at index 1, is Qt::UserRole + 1.
    EXPECT_EQ(l->roleNames().value(Qt::UserRole + 1), "label");
    // The tester has already read rows while it was being set up; start counting from here.
    rows.fills = 0;
    EXPECT_EQ(l->get(1).value("label").toString(), "b");
    EXPECT_EQ(l->get(1).value("id").toString(), "row1");
    // Two get calls, each building both roles, cost one fill: the second is served from the row
    // kept by the first.
    EXPECT_EQ(rows.fills, 1) << "one fill per row read, whatever the number of roles";

    QSignalSpy inserted(l, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(l, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(l, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(l, &QAbstractItemModel::modelReset);
    rows.rows[0] = "A";  // no new version: the view is not told
    EXPECT_FALSE(b.bridge.Sync());
    EXPECT_EQ(changed.size(), 0);
    rows.rows.push_back("d");
    rows.list.Changed();
    EXPECT_TRUE(b.bridge.Sync());
    // Growing from 3 rows to 4 is one insertion. The single dataChanged is for the rows that
    // stayed, and with it the "A" written earlier without a new version comes through.
    EXPECT_EQ(inserted.size(), 1);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(l->count(), 4);
    EXPECT_EQ(l->get(0).value("label").toString(), "A");
    rows.rows.resize(1);
    rows.list.Changed();
    b.bridge.Sync();
    // Shrinking from 4 rows to 1 is announced as one removal of three rows, not as three removals.
    EXPECT_EQ(removed.size(), 1);
    EXPECT_EQ(l->count(), 1);
    EXPECT_EQ(reset.size(), 0) << "a refill keeps the delegates";

    EXPECT_TRUE(l->call("add", 0));
    ASSERT_EQ(rows.calls.size(), 1u);
    EXPECT_EQ(rows.calls[0], (std::pair<std::string, size_t>{"add", 0}));
}

TEST(KeyRouting, RemoteKeysMapToTheCoresKeys) {
    struct Row {
        int qt;
        Key key;
    };
    // Several Qt keys share one meaning: Return and Enter both confirm, and Escape, Backspace and
    // Back all go back. A key without a meaning of its own, such as A, becomes Other.
    for (Row r : {Row{Qt::Key_Up, Key::Up}, Row{Qt::Key_Down, Key::Down}, Row{Qt::Key_Left, Key::Left},
                  Row{Qt::Key_Right, Key::Right}, Row{Qt::Key_Return, Key::Ok}, Row{Qt::Key_Enter, Key::Ok},
                  Row{Qt::Key_Escape, Key::Escape}, Row{Qt::Key_Backspace, Key::Escape}, Row{Qt::Key_Back, Key::Escape},
                  Row{Qt::Key_A, Key::Other}})
        EXPECT_EQ(KeyFromQt(r.qt), r.key) << r.qt;
}

TEST(ViewBridge, KeysReachInputAndAutoRepeatCountsAsPresses) {
    Bridge b;
    b.bridge.keyPressed(Qt::Key_Down);
    EXPECT_TRUE(b.frame.input.GetKeyDown(Key::Down));
    // Update ends the frame: the press is used up, but the key stays held until its real release.
    b.frame.Update(0.016);
    EXPECT_FALSE(b.frame.input.GetKeyDown(Key::Down));
    EXPECT_TRUE(b.frame.input.GetKey(Key::Down));  // held
    // A held key repeats: each repeat is a press, its synthetic release is not a release.
    b.bridge.keyReleased(Qt::Key_Down, true);
    // The second argument marks auto-repeat. Were the repeat's release taken as real, GetKey would
    // drop between two repeats of a key that is still down.
    b.bridge.keyPressed(Qt::Key_Down, true);
    EXPECT_TRUE(b.frame.input.GetKeyDown(Key::Down));
    EXPECT_TRUE(b.frame.input.GetKey(Key::Down));
    b.bridge.keyReleased(Qt::Key_Down, false);
    EXPECT_FALSE(b.frame.input.GetKey(Key::Down));
    // A press and its release before the frame still count as a press in that frame.
    b.frame.Update(0.016);
    // The Update before this clears the earlier keys, so the press seen below can only come from
    // this pair.
    b.bridge.keyPressed(Qt::Key_Return);
    b.bridge.keyReleased(Qt::Key_Return);
    EXPECT_TRUE(b.frame.input.GetKeyDown(Key::Ok));
}

TEST(FrameDriver, RunsFramesWithTheRealElapsedTimeAndAtOnceOnAKey) {
    Bridge b;
    FrameDriver driver(b.frame, b.bridge);
    std::vector<double> dts;
    b.frame.AddUpdate([&] { dts.push_back(b.frame.DeltaTime()); });
    driver.Start();
    ASSERT_TRUE(test::WaitFor([&] { return driver.Frames() >= 5; }));
    // Starts at the second frame, so the first frame's dt is not held to these bounds. The upper
    // bound is wide to allow for a slow machine.
    for (size_t i = 1; i < dts.size(); ++i) {
        EXPECT_GT(dts[i], 0.004);  // a 16 ms timer: frames are spaced, and dt says by how much
        EXPECT_LT(dts[i], 0.5);
    }
    double sum = 0;
    for (double d : dts) sum += d;
    // The frame's clock is the sum of the dt values handed out, equal but for rounding.
    EXPECT_NEAR(sum, b.frame.Time(), 1e-9);
    // No events are processed between this line and the key press, so the timer cannot slip in a
    // frame and the count must rise by exactly one.
    uint64_t before = driver.Frames();
    bool sawDown = false;
    // The |= keeps a press once seen, since GetKeyDown is true only during the key's own frame.
    b.frame.AddUpdate([&] { sawDown |= b.frame.input.GetKeyDown(Key::Left); });
    b.bridge.keyPressed(Qt::Key_Left);
    EXPECT_EQ(driver.Frames(), before + 1) << "the key's frame runs at once";
    EXPECT_TRUE(sawDown);
    // No frame may run after this: the callbacks refer to dts and sawDown, which are destroyed
    // before the frame that holds the callbacks.
    driver.Stop();
}

}  // namespace

namespace {

TEST(ImageProviders, TheQrPictureDecodesToItsText) {
    QrImageProvider qr;
    QSize size;
    const std::string text = "192.0.2.7";
    // The id is passed percent-encoded, as in an image URL. Digits and dots stay as they are, so
    // this text does not exercise the decoding; the picture test below does, with Chinese
    // characters.
    QImage image = qr.requestImage(QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(text))), &size,
                                   QSize(300, 300));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(size, QSize(300, 300));
    QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    QRImage picture(grey.width(), grey.height(), QRImage::Format::Grey);
    // Copied row by row because QImage pads its scan lines to a multiple of four bytes, while the
    // target's rows lie width bytes apart.
    for (int y = 0; y < grey.height(); ++y)
        std::memcpy(picture.pixels.data() + size_t(y) * size_t(grey.width()), grey.constScanLine(y), size_t(grey.width()));
    EXPECT_EQ(QRBarcodeReader().Decode(picture), text);
    EXPECT_TRUE(qr.requestImage(QString(), &size, QSize(100, 100)).isNull()) << "no text, no picture";
}

TEST(ImageProviders, PicturesComeFromTheCoreByKey) {
    auto red = std::make_shared<Texture2D>();
    red->width = 2;
    red->height = 1;
    // Two RGBA pixels: opaque red, then blue at alpha 128, which shows that channel order and
    // transparency both survive.
    red->rgba = {255, 0, 0, 255, 0, 0, 255, 128};
    std::vector<std::string> asked;
    PictureImageProvider pictures([&](const std::string& key) -> std::shared_ptr<const Texture2D> {
        asked.push_back(key);
        return key == "singer/周杰倫" ? red : nullptr;
    });
    QSize size;
    // The slash is left out of the encoding; the characters after it are encoded and must reach
    // the callback decoded.
    QImage image = pictures.requestImage(QString::fromUtf8(QUrl::toPercentEncoding(QString::fromUtf8("singer/周杰倫"), "/")),
                                         &size, QSize());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "singer/周杰倫");
    // The empty QSize asks for no scaling, so the picture keeps its own 2 by 1 pixels.
    ASSERT_EQ(size, QSize(2, 1));
    EXPECT_EQ(image.pixelColor(0, 0), QColor(255, 0, 0, 255));
    EXPECT_EQ(image.pixelColor(1, 0), QColor(0, 0, 255, 128));
    // The lambda captured red by reference and so is no second owner.
    red.reset();  // the core lets go: the image is a copy
    EXPECT_EQ(image.pixelColor(0, 0), QColor(255, 0, 0, 255));
    EXPECT_TRUE(pictures.requestImage("unknown", &size, QSize()).isNull());
}

TEST(QtTextMeasurer, MeasuresWithTheLabelsFont) {
    QFont font("Noto Sans CJK TC");
    font.setPixelSize(40);
    QtTextMeasurer measurer(font);
    float one = measurer.PreferredWidth("點");
    EXPECT_NEAR(one, 40.0f, 4.0f);  // a CJK character is one em wide
    // Four characters are four times as wide as one, about 160 pixels: nothing is added between
    // them.
    EXPECT_NEAR(measurer.PreferredWidth("點歌點歌"), 4 * one, 1.0f);
    EXPECT_EQ(measurer.PreferredWidth(""), 0.0f);
    font.setPixelSize(80);
    measurer.SetFont(font);
    // Doubling the pixel size from 40 to 80 must double the width, so a width measured with the
    // earlier font may not be reused.
    EXPECT_NEAR(measurer.PreferredWidth("點"), 2 * one, 2.0f);
}

}  // namespace
