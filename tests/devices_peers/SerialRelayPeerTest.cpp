// The relay against a libmodbus RTU board over a pty pair made by socat.
#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "services/Services.h"
#include "devices/SerialProtManager.h"
#include "support/RecordingPlatform.h"
#include "platform/UiModeService.h"
#include "support/TestServices.h"

using namespace ktv;
using namespace std::chrono_literals;
using test::ChildProcess;

namespace {

class SerialRelayPeer : public ::testing::Test {
protected:
    // The board program's path is fixed at build time by KTV_MODBUS_SLAVE. Without it the skip
    // here also keeps the test bodies from running with an empty slavePath.
    void SetUp() override {
#ifndef KTV_MODBUS_SLAVE
        GTEST_SKIP() << "built without libmodbus (libmodbus-dev): no Modbus board to talk to";
#else
        slavePath = KTV_MODBUS_SLAVE;
#endif
    }

    std::string slavePath;
};

// The next frame report of the board, pumping the frame meanwhile so that queued bytes go
// out; empty when none came within the bound.
std::string NextFrameReport(ChildProcess& board, Frame& frame) {
    // The 5 s bound covers the whole search. Short 10 ms reads alternate with frame updates,
    // because the bytes the board should report leave only while the frame is pumped; lines that
    // are not frame reports are dropped.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        frame.Update(0.0);  // no frame time passes: keep-alives come only when the test says
        auto line = board.ReadLine(10ms);
        if (line && line->starts_with("frame ")) return *line;
    }
    return {};
}

}  // namespace

// Runs the board program once per row with the six bytes before the CRC, and expects the relay's
// hex constant to equal those bytes plus the CRC that libmodbus appends.
TEST_F(SerialRelayPeer, LibmodbusBuildsTheSameRelayFrames) {
    struct Row {
        std::string_view frame;
        std::vector<std::string> request;
    };
    for (Row r : {Row{SerialProtManager::Open1stHex, {"FF", "05", "00", "00", "FF", "00"}},
                  Row{SerialProtManager::Close1stHex, {"FF", "05", "00", "00", "00", "00"}}}) {
        std::vector<std::string> argv = {slavePath, "frame"};
        argv.insert(argv.end(), r.request.begin(), r.request.end());
        ChildProcess framer(argv);
        EXPECT_EQ(framer.ReadLine(5s).value_or("(no output)"), r.frame);
        EXPECT_EQ(framer.Wait(5s), 0);
    }
}

// Bytes go from the relay service to the "box" pty, through socat to the "board" pty and into the
// board program, whose printed reports are the evidence. The objects are declared in that
// dependency order reversed, so the services are destroyed first and socat last.
TEST_F(SerialRelayPeer, CoilZeroFollowsEverySwitchAndKeepAlivesLeaveItAlone) {
    std::string socatPath = ChildProcess::FindOnPath("socat");
    if (socatPath.empty()) GTEST_SKIP() << "socat is not installed";
    test::TempDir dir;
    std::string ours = (dir.path() / "box").string(), board = (dir.path() / "board").string();
    // The two -d options make socat print notices, among them the one the loop below waits for;
    // they arrive on its stderr, which ChildProcess also captures.
    ChildProcess socat({socatPath, "-d", "-d", "pty,raw,echo=0,link=" + ours, "pty,raw,echo=0,link=" + board});
    bool linked = false;
    while (!linked) {
        auto line = socat.ReadLine(10s);
        if (!line) break;
        linked = line->find("starting data transfer loop") != std::string::npos;
    }
    ASSERT_TRUE(linked) << "socat did not set up the pty pair";

    ChildProcess relayBoard({slavePath, "serve", board});
    // The board must have opened its end before the services start, since the keep-alive sent at
    // start is the first frame expected from it.
    ASSERT_EQ(relayBoard.ReadLine(10s).value_or("(no output)"), "ready coil0=0");

    Services::Options o;
    o.settings.serialPort = ours;
    o.paths = Paths::UnderRoot((dir.path() / "run").string());
    o.platformHost = std::make_shared<RecordingPlatformHost>();
    o.uiMode = std::make_shared<DesktopUiModeService>("tv");
    Services services(std::move(o));
    SerialProtManager& relay = *services.serialProtManager;
    services.Start();
    ASSERT_EQ(relay.receiveText, "Serial port " + ours + " open at 9600 baud, 8N1");

    // These bytes are "Alive" in ASCII. The first is 41, not the unit FF the board serves, so it
    // reports them as ignored and the coil keeps its value.
    const std::string alive = "frame 41 6C 69 76 65 ignored coil0=";
    EXPECT_EQ(NextFrameReport(relayBoard, services.frame), alive + "0") << "the keep-alive sent at start";

    struct Step {
        int songState;
        int coil;
    };
    // Repeated states are deliberate: each call must send a frame even when the coil already has
    // that value. State 7 shows that a nonzero state other than 1 also closes the relay.
    for (Step step : {Step{0, 1}, Step{1, 0}, Step{1, 0}, Step{0, 1}, Step{0, 1}, Step{7, 0}, Step{0, 1}}) {
        SCOPED_TRACE("state " + std::to_string(step.songState));
        relay.SwitchAudioOutput(step.songState);
        std::string_view hex = step.songState == 0 ? SerialProtManager::Open1stHex : SerialProtManager::Close1stHex;
        EXPECT_EQ(NextFrameReport(relayBoard, services.frame),
                  "frame " + std::string(hex) + " accepted coil0=" + std::to_string(step.coil));

        // Passes the whole interval in one step; the other updates pass 0.0, so exactly this call
        // brings the keep-alive.
        services.frame.Update(SerialProtManager::kAliveSeconds);  // the next keep-alive is due
        EXPECT_EQ(NextFrameReport(relayBoard, services.frame), alive + std::to_string(step.coil));
    }
    EXPECT_EQ(services.log.Count("Prepare to send data : Alive"), 1u + 1u + 7u);
    for (const auto& r : services.log.Records())
        EXPECT_EQ(r.text.find("SendBinary Exception"), std::string::npos) << r.text;
}
