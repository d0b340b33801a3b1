/*
 * Checks the manager that switches a relay over a serial line and sends a regular keep-alive. Most
 * tests build a complete Services around a fake port that records calls and fails on request; the
 * last two let Services choose the port from the settings and use a pseudo-terminal. Start opens
 * the port, keeps its status text and begins the keep-alive, which then advances as frames are
 * updated, so simulated time passes only through Frames. SwitchAudioOutput turns a sound state
 * into one of two fixed Modbus frames, whose checksum is verified with a separate CRC routine.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "PtyPair.h"
#include "services/Services.h"
#include "devices/SerialPort.h"
#include "devices/SerialProtManager.h"
#include "support/RecordingPlatform.h"
#include "platform/UiModeService.h"
#include "support/TestServices.h"

using namespace ktv;
using Bytes = std::vector<uint8_t>;

namespace {

// Stands in for the USB serial wrapper: records every call and fails on request.
class FakeSerialPort : public SerialPort {
public:
    // Names of the methods in the order they were called. An entry is added before a possible
    // throw, so a failed call is listed too.
    std::vector<std::string> calls;
    // Holds the frames that got through; a send that throws leaves nothing here.
    std::vector<Bytes> sent;
    bool openResult = true;
    // An empty string means the method works; other text makes it throw with that text as the
    // message.
    std::string initializeThrows, openThrows, errorMsgThrows, sendThrows;
    std::vector<std::string> errorTexts = {"wrapper state"};  // one per ErrorMsg call, the last repeats

    void Initialize() override {
        calls.push_back("Initialize");
        if (!initializeThrows.empty()) throw std::runtime_error(initializeThrows);
    }
    bool OpenDevice(int baudRate) override {
        calls.push_back("OpenDevice(" + std::to_string(baudRate) + ")");
        if (!openThrows.empty()) throw std::runtime_error(openThrows);
        return openResult;
    }
    std::string ErrorMsg() override {
        calls.push_back("ErrorMsg");
        if (!errorMsgThrows.empty()) throw std::runtime_error(errorMsgThrows);
        // With two texts, successive calls get index 0, 1, 1 and so on. errorTexts must hold at
        // least one entry, because size() - 1 wraps around on an empty list.
        size_t i = std::min(m_errorCalls++, errorTexts.size() - 1);
        return errorTexts[i];
    }
    void SendHexData(std::span<const int8_t> data) override {
        calls.push_back("SendHexData");
        if (!sendThrows.empty()) throw std::runtime_error(sendThrows);
        // Turns the signed bytes back into unsigned ones, so -1 is stored as 0xFF and can be
        // compared with the constants below.
        sent.emplace_back(data.begin(), data.end());
    }
    size_t CountSent(const Bytes& frame) const { return size_t(std::count(sent.begin(), sent.end(), frame)); }

private:
    size_t m_errorCalls = 0;
};

const Bytes kOn = {0xFF, 0x05, 0x00, 0x00, 0xFF, 0x00, 0x99, 0xE4};
const Bytes kOff = {0xFF, 0x05, 0x00, 0x00, 0x00, 0x00, 0xD8, 0x14};
// The ASCII codes of "Alive", written out so that the expected bytes do not come from the
// conversion under test.
const Bytes kAlive = {0x41, 0x6C, 0x69, 0x76, 0x65};

// One run of the core with the relay's port and settings chosen by the test.
struct RelayRun {
    // Declared before services so that the directory is still there while the services shut down.
    test::TempDir dir;
    std::shared_ptr<FakeSerialPort> port;
    std::unique_ptr<Services> services;

    // The default argument is evaluated at each call, so every run gets its own fake. Passing
    // nullptr instead leaves the choice of port to the settings.
    explicit RelayRun(std::shared_ptr<FakeSerialPort> fake = std::make_shared<FakeSerialPort>(),
                      Settings settings = {})
        : port(std::move(fake)) {
        Services::Options o;
        o.settings = std::move(settings);
        o.paths = Paths::UnderRoot(dir.str());
        o.platformHost = std::make_shared<RecordingPlatformHost>();
        // Reads the role from o.settings, so the settings have to be moved into the options before
        // this line.
        o.uiMode = std::make_shared<DesktopUiModeService>(o.settings.role);
        // Shared rather than moved, so the test can still inspect the fake while the services use
        // it.
        o.serialPort = port;
        services = std::make_unique<Services>(std::move(o));
    }
    SerialProtManager& relay() { return *services->serialProtManager; }
    Logger& log() { return services->log; }
    // Advances simulated time by dt * count seconds without any real waiting.
    void Frames(double dt, int count) {
        for (int i = 0; i < count; ++i) services->frame.Update(dt);
    }
};

// CRC-16/MODBUS bit by bit (reflected 0x8005, initial 0xFFFF), kept apart from the code under test.
uint16_t ReferenceCrc16Modbus(const uint8_t* data, size_t size) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // 0xA001 is 0x8005 with its bits reversed, which suits a register that shifts right. The
        // low bit is tested before the shift, because it is the bit that drops out.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

}  // namespace

TEST(SerialProtManager, RelayFramesCarryTheirModbusCrc) {
    const char check[] = "123456789";
    // 0x4B37 is the published check value of CRC-16/MODBUS for "123456789". If the reference fails
    // here, comparing the relay frames with it would mean nothing.
    ASSERT_EQ(ReferenceCrc16Modbus(reinterpret_cast<const uint8_t*>(check), 9), 0x4B37)
        << "the reference CRC itself is wrong";

    struct Row {
        std::string_view text;
        uint16_t value, crc;
    };
    for (Row r : {Row{SerialProtManager::Open1stHex, 0xFF00, 0xE499}, Row{SerialProtManager::Close1stHex, 0x0000, 0x14D8}}) {
        SCOPED_TRACE(std::string(r.text));
        Bytes f = SerialProtManager::strToToHexByte(r.text);
        // Stops before the indexing below if the text did not give a complete frame.
        ASSERT_EQ(f.size(), 8u);
        EXPECT_EQ(f[0], 0xFF) << "unit address";
        EXPECT_EQ(f[1], 0x05) << "Write Single Coil";
        EXPECT_EQ(f[2] << 8 | f[3], 0) << "coil 0";
        EXPECT_EQ(f[4] << 8 | f[5], r.value);
        // Covers the six bytes before the checksum. For the opening frame the result is 0xE499,
        // and low byte first puts 99 E4 on the line.
        uint16_t crc = ReferenceCrc16Modbus(f.data(), 6);
        EXPECT_EQ(crc, r.crc);
        EXPECT_EQ(f[6], crc & 0xFF) << "low byte first";
        EXPECT_EQ(f[7], crc >> 8);
    }
}

TEST(SerialProtManager, SoundStateSelectsTheRelayFrame) {
    struct Row {
        const char* name;
        int state;
        Bytes frame;
        std::string_view text;
    };
    // State 0 alone selects the opening frame; the rows for 2 and -1 show that other values fall
    // to the closing one and are not refused.
    const std::vector<Row> rows = {
        {"vocal on", 0, kOn, SerialProtManager::Open1stHex},
        {"accompaniment", 1, kOff, SerialProtManager::Close1stHex},
        {"any other state", 2, kOff, SerialProtManager::Close1stHex},
        {"negative state", -1, kOff, SerialProtManager::Close1stHex},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RelayRun run;
        run.relay().SwitchAudioOutput(row.state);
        // Start was not called, so no keep-alive mixes in and the one frame comes from the switch.
        ASSERT_EQ(run.port->sent.size(), 1u);
        EXPECT_EQ(run.port->sent[0], row.frame);
        EXPECT_TRUE(run.log().Contains("Prepare to send data : " + std::string(row.text)));
    }
}

TEST(SerialProtManager, HexTextToBytes) {
    struct Row {
        const char* name;
        std::string text;
        Bytes bytes;
        const char* error;  // part of the std::invalid_argument text, or null
    };
    // Only the space character is skipped, wherever it stands, so "  A B  1 2 " pairs up as AB 12.
    // The digits are counted without blanks, which is why "FF 0" reports 3.
    const std::vector<Row> rows = {
        {"spaced", "FF 05 00 00", {0xFF, 0x05, 0x00, 0x00}, nullptr},
        {"lower case, no blanks", "ff0a7e", {0xFF, 0x0A, 0x7E}, nullptr},
        {"blanks anywhere", "  A B  1 2 ", {0xAB, 0x12}, nullptr},
        {"empty", "", {}, nullptr},
        {"only blanks", "   ", {}, nullptr},
        {"odd digit count", "FF 0", {}, "has an odd number (3) of hex digits"},
        {"not hex", "FG", {}, "'G' in \"FG\" is not a hex digit"},
        {"tab is no blank", "F\t0", {}, "is not a hex digit"},
        {"prefix", "0x1F", {}, "'x' in \"0x1F\" is not a hex digit"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The conversion is static, but its log line is looked up in this run's log.
        RelayRun run;
        if (row.error) {
            try {
                SerialProtManager::strToToHexByte(row.text);
                // Not a fatal failure, so the log check below and the remaining rows still run.
                ADD_FAILURE() << "accepted \"" << row.text << "\"";
            } catch (const std::invalid_argument& e) {
                EXPECT_NE(std::string(e.what()).find(row.error), std::string::npos) << e.what();
            }
        } else {
            EXPECT_EQ(SerialProtManager::strToToHexByte(row.text), row.bytes);
        }
        // Expected for refused texts as well, so the text has to be logged before it is checked.
        EXPECT_TRUE(run.log().Contains("Prepare to send data : " + row.text));
    }
}

TEST(SerialProtManager, TextToUtf8Bytes) {
    struct Row {
        const char* name;
        std::string text;
        Bytes bytes;
    };
    // Malformed input becomes U+FFFD, the bytes EF BF BD. A sequence that is merely cut short
    // gives one of them, while the encoded surrogate gives one per byte, so three bytes turn into
    // nine. The stray-byte literal is split because "\xFFB" would be read as one escape.
    const std::vector<Row> rows = {
        {"keep-alive", "Alive", kAlive},
        {"empty", "", {}},
        {"CJK", "歌", {0xE6, 0xAD, 0x8C}},
        {"outside the BMP", "\xF0\x9F\x8E\xA4", {0xF0, 0x9F, 0x8E, 0xA4}},
        {"stray byte", "A\xFF" "B", {0x41, 0xEF, 0xBF, 0xBD, 0x42}},
        {"cut sequence is one U+FFFD", "\xE6\xAD", {0xEF, 0xBF, 0xBD}},
        {"encoded surrogate", "\xED\xA0\x80", {0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD}},
        {"overlong slash", "\xC0\xAF", {0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RelayRun run;
        EXPECT_EQ(SerialProtManager::strToByte(row.text), row.bytes);
        // The log shows the converted bytes and not the input, so a stray 0xFF appears there as
        // U+FFFD.
        EXPECT_TRUE(run.log().Contains("Prepare to send data : " + std::string(row.bytes.begin(), row.bytes.end())));
    }
}

TEST(SerialProtManager, StartCallsTheWrapperInOrderAndShowsItsText) {
    struct Row {
        const char* name;
        std::function<void(FakeSerialPort&)> setUp;
        std::vector<std::string> calls;  // up to the first keep-alive
        std::string statusLine;
        bool keepAlive;
    };
    // A false result from OpenDevice is not treated like an exception: the wrapper is asked for
    // its text a second time and the keep-alive still starts. An exception ends the start at once,
    // and its message follows "call error :" in the status text. In the first row, "asked twice"
    // would show up if a successful open asked again.
    const std::vector<Row> rows = {
        {"opened",
         [](FakeSerialPort& p) { p.errorTexts = {"opened ttyUSB0", "asked twice"}; },
         {"Initialize", "OpenDevice(9600)", "ErrorMsg", "SendHexData"},
         "opened ttyUSB0",
         true},
        {"not opened: the second answer stays",
         [](FakeSerialPort& p) {
             p.openResult = false;
             p.errorTexts = {"no adapter", "no adapter attached"};
         },
         {"Initialize", "OpenDevice(9600)", "ErrorMsg", "ErrorMsg", "SendHexData"},
         "no adapter attached",
         true},
        {"Initialize throws",
         [](FakeSerialPort& p) { p.initializeThrows = "no USB permission"; },
         {"Initialize"},
         "call error :no USB permission",
         false},
        {"OpenDevice throws",
         [](FakeSerialPort& p) { p.openThrows = "adapter vanished"; },
         {"Initialize", "OpenDevice(9600)"},
         "call error :adapter vanished",
         false},
        {"ErrorMsg throws",
         [](FakeSerialPort& p) { p.errorMsgThrows = "bridge failure"; },
         {"Initialize", "OpenDevice(9600)", "ErrorMsg"},
         "call error :bridge failure",
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto port = std::make_shared<FakeSerialPort>();
        // The fake is prepared before the services exist, so the very first call already meets the
        // chosen behaviour.
        row.setUp(*port);
        RelayRun run(port);
        run.services->Start();
        EXPECT_EQ(port->calls, row.calls);
        EXPECT_EQ(run.relay().receiveText, row.statusLine);
        EXPECT_EQ(run.relay().AliveRunning(), row.keepAlive);
        EXPECT_EQ(port->CountSent(kAlive), row.keepAlive ? 1u : 0u);

        run.relay().Start();  // once only
        // The second Start must not open the port again or begin another keep-alive.
        EXPECT_EQ(port->calls.size(), row.calls.size());
        run.Frames(1.0, 30);
        // One frame went out at the start and three more follow at 10, 20 and 30 seconds. A second
        // keep-alive task would raise the count.
        EXPECT_EQ(port->CountSent(kAlive), row.keepAlive ? 4u : 0u);

        // A failed start leaves the frames to the port, which reports its own failures.
        run.relay().SwitchAudioOutput(1);
        EXPECT_EQ(port->sent.back(), kOff);
    }
}

TEST(SerialProtManager, KeepAliveFirstAtOnceThenEveryTenSecondsOfFrames) {
    struct Row {
        const char* name;
        double dt;
        int frames;
        size_t alives;
    };
    // Each wait counts from the frame that resumed the task, so long frames stretch the period.
    const std::vector<Row> rows = {
        {"60 fps for 60 s", 1.0 / 60, 3600, 7},      // 0, 10, ..., 60
        {"1 s frames, 59 s", 1.0, 59, 6},            // 0, 10, ..., 50
        {"0.7 s frames, 60.2 s", 0.7, 86, 6},        // 0, 10.5, 21, 31.5, 42, 52.5
        {"3 s frames, 60 s", 3.0, 20, 6},            // 0, 12, 24, 36, 48, 60
        {"one 60 s frame", 60.0, 1, 2},              // a stalled frame sends one, not six
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RelayRun run;
        // Starts the manager alone. The first keep-alive goes out inside this call, before a frame
        // has run, hence the extra one in each row.
        run.relay().Start();
        // With 0.7 s frames the ten seconds are first passed after 15 frames, at 10.5 s. The sixth
        // send falls at 52.5 s, and the next would come at 63 s, after the 60.2 s that are run.
        run.Frames(row.dt, row.frames);
        EXPECT_EQ(run.port->sent.size(), row.alives);
        EXPECT_EQ(run.port->CountSent(kAlive), row.alives) << "every keep-alive is the five bytes of \"Alive\"";
        // strToByte logs it once, then every turn does.
        EXPECT_EQ(run.log().Count("Prepare to send data : Alive"), row.alives + 1);
    }
}

TEST(SerialProtManager, SendFailuresAreLoggedAndTheKeepAliveGoesOn) {
    auto port = std::make_shared<FakeSerialPort>();
    port->sendThrows = "USB device detached";
    RelayRun run(port);
    run.relay().Start();
    run.relay().SwitchAudioOutput(0);
    // One failure comes from the first keep-alive and one from the switch. Neither exception
    // reaches the caller.
    EXPECT_EQ(run.log().Count("SendBinary Exception: USB device detached"), 2u);
    EXPECT_TRUE(run.relay().AliveRunning());
    // One line comes from the conversion and one from the failed turn, so a turn logs its text
    // even if the send then fails.
    EXPECT_EQ(run.log().Count("Prepare to send data : Alive"), 2u);

    port->sendThrows.clear();
    // A single ten-second frame completes the wait and triggers one more turn.
    run.Frames(10.0, 1);
    // The failed keep-alive and the failed relay frame are not sent again later: the list holds
    // just the new keep-alive.
    EXPECT_EQ(port->sent, std::vector<Bytes>{kAlive});
    run.relay().SwitchAudioOutput(0);
    EXPECT_EQ(port->sent.back(), kOn);
}

TEST(SerialProtManager, WithoutTheRelayNothingIsSent) {
    test::TempDir dir;
    test::PtyPair pty;
    struct Row {
        const char* name;
        std::string role, serialPort;
        std::string logLine;  // or empty
    };
    std::string missing = (dir.path() / "ttyUSB0").string();
    // The phone row names a terminal that exists and could be opened, so it is the role that keeps
    // the relay away there. The second row has the right role but no device.
    const std::vector<Row> rows = {
        {"no setting", "tv", "", ""},
        {"device not there", "tv", missing, "Serial relay " + missing + " not found: no relay frames are sent"},
        {"phone", "phone", pty.SlavePath(), "serial_port " + pty.SlavePath() + " is ignored: the relay belongs to the box"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Settings settings;
        settings.role = row.role;
        settings.serialPort = row.serialPort;
        // No fake is passed in, so the settings decide whether there is a port.
        RelayRun run(nullptr, settings);
        run.services->Start();
        auto& relay = run.relay();
        EXPECT_FALSE(relay.Present());
        EXPECT_FALSE(relay.AliveRunning());
        // Both ways of sending must do nothing here, without an error, so that callers need not
        // ask Present first.
        relay.SwitchAudioOutput(0);
        relay.SendBinary(kOn);
        // Thirty seconds would be enough for several keep-alives if the task were running.
        run.Frames(1.0, 30);
        EXPECT_EQ(run.log().Count("Prepare to send data : Alive"), 0u);
        EXPECT_FALSE(run.log().Contains("Prepare to send data : " + std::string(SerialProtManager::Open1stHex)));
        // Stays empty because an absent relay is not reported as a failed open.
        EXPECT_EQ(relay.receiveText, "");
        if (!row.logLine.empty()) {
            EXPECT_TRUE(run.log().Contains(row.logLine));
        }
        // Looks at the master end without waiting, to see that nothing had reached the terminal.
        EXPECT_TRUE(pty.ReadAvailable().empty());
    }
    EXPECT_FALSE(std::filesystem::exists(missing)) << "the device must not be created";
}

TEST(SerialProtManager, TheServicesDriveTheConfiguredTty) {
    test::PtyPair pty;
    Settings settings;
    // The role is left at its default, which differs from the phone row above in that the relay is
    // allowed.
    settings.serialPort = pty.SlavePath();
    RelayRun run(nullptr, settings);
    // The static accessor must return the manager owned by these services and not one left over
    // from an earlier run.
    EXPECT_EQ(SerialProtManager::Instance(), run.services->serialProtManager.get());
    run.services->Start();
    EXPECT_TRUE(run.relay().Present());
    // This text comes from the real port on the terminal, so the path and the rate of 9600 have
    // gone all the way from the settings to the device.
    EXPECT_EQ(run.relay().receiveText, "Serial port " + pty.SlavePath() + " open at 9600 baud, 8N1");
    // Reads as many bytes as one keep-alive has and waits for them, since the kernel may deliver
    // them a little after the write.
    EXPECT_EQ(pty.Read(kAlive.size()), kAlive);
}
