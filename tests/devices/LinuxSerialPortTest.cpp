/*
 * Runs LinuxSerialPort against a real pseudo-terminal: the port opens the slave end, and the tests
 * read the master end to see what went over the line. The clock is passed in and moved by hand,
 * while Frame::Update gives the port its chance to flush. A frame goes out at once if the line has
 * been silent long enough and is queued otherwise, so a test that wants queued bytes sent must
 * first advance the clock and then update the frame. Failures are checked by where they surface:
 * thrown from a direct send, logged from a flush.
 */
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "PtyPair.h"
#include "app/Frame.h"
#include "app/Log.h"
#include "devices/LinuxSerialPort.h"
#include "support/TestServices.h"

using namespace ktv;
using ktv::test::PtyPair;

namespace {

// Changes the type but not the bits: 0xFF becomes -1 and reaches the line as 0xFF again.
std::vector<int8_t> Signed(const std::vector<uint8_t>& bytes) {
    return std::vector<int8_t>(bytes.begin(), bytes.end());
}

// A port on a fresh pty with a clock the test moves by hand.
struct PortOnPty {
    // Declared first because the port's initializer needs the slave path. Destruction runs the
    // other way round, so the port goes before its terminal.
    PtyPair pty;
    Frame frame;
    double now = 1000.0;
    // The clock reads now through this, so the struct must not be copied or moved.
    LinuxSerialPort port{pty.SlavePath(), frame, [this] { return now; }};

    PortOnPty() {
        port.Initialize();
        // A constructor cannot use ASSERT, so a failed open throws, and the test fails with the
        // port's own message.
        if (!port.OpenDevice(9600)) throw std::runtime_error(port.ErrorMsg());
    }
};

// Seconds per character in 8N1: one start bit, eight data bits and one stop bit make 10 bits,
// about 1.04 ms at 9600 baud.
constexpr double kChar9600 = 10.0 / 9600;

}  // namespace

TEST(LinuxSerialPort, OpensTheLineRaw8N1At9600) {
    PortOnPty p;
    EXPECT_TRUE(p.port.IsOpen());
    EXPECT_EQ(p.port.ErrorMsg(), "Serial port " + p.pty.SlavePath() + " open at 9600 baud, 8N1");

    // The settings belong to the tty, so a second descriptor sees them.
    int fd = ::open(p.pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios tio{};
    ASSERT_EQ(::tcgetattr(fd, &tio), 0);
    ::close(fd);
    EXPECT_EQ(::cfgetospeed(&tio), speed_t(B9600));
    EXPECT_EQ(::cfgetispeed(&tio), speed_t(B9600));
    // CSIZE is a mask of several bits, so the field is compared as a whole with CS8.
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    // With OPOST set, the terminal could turn a line feed into carriage return plus line feed and
    // so lengthen a binary frame.
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    // These would hold input back until a newline, echo it, or turn a byte such as 0x03 into a
    // signal.
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    // Flow control would take 0x11 and 0x13 out of the data, and the other flags would rewrite
    // line ends or strip the eighth bit.
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
}

TEST(LinuxSerialPort, BytesReachTheLineUnchanged) {
    PortOnPty p;
    // Line feed, carriage return, ^C, XON, XOFF, NUL and high bytes: a cooked line would
    // translate or swallow some of them.
    std::vector<uint8_t> bytes = {0x0A, 0x0D, 0x03, 0x11, 0x13, 0x00, 0xFF, 0x80, 0x7F, 0x0A};
    p.port.SendHexData(Signed(bytes));
    EXPECT_EQ(p.pty.Read(bytes.size()), bytes);
}

TEST(LinuxSerialPort, ANewFrameWaitsForTheLineToFallSilent) {
    PortOnPty p;
    std::vector<uint8_t> alive = {'A', 'l', 'i', 'v', 'e'};
    std::vector<uint8_t> relay = {0xFF, 0x05, 0x00, 0x00, 0xFF, 0x00, 0x99, 0xE4};
    p.port.SendHexData(Signed(alive));
    p.port.SendHexData(Signed(relay));
    // Just the second frame is counted, because the first found the line idle and was written
    // straight away.
    EXPECT_EQ(p.port.QueuedBytes(), relay.size()) << "written back to back, the board would see one bad frame";

    // Five characters on the line plus four of silence: 9.375 ms at 9600 baud.
    p.now += 9.0 * kChar9600;
    // The 16 ms passed here are longer than the wait, yet the frame stays queued: the injected
    // clock decides, not the frame time.
    p.frame.Update(0.016);
    EXPECT_EQ(p.port.QueuedBytes(), relay.size());
    // Now 9.5 character times, about 9.9 ms, have passed since the first frame was sent, which is
    // past the nine that are needed.
    p.now += 0.5 * kChar9600;
    p.frame.Update(0.016);
    EXPECT_EQ(p.port.QueuedBytes(), 0u);

    std::vector<uint8_t> both = alive;
    both.insert(both.end(), relay.begin(), relay.end());
    EXPECT_EQ(p.pty.Read(both.size()), both);
}

TEST(LinuxSerialPort, AFullLineQueuesWholeFramesAndRefusesPastTheBound) {
    PortOnPty p;
    // Nobody reads the far end, so the kernel's buffer fills and the port has to queue.
    std::vector<std::vector<uint8_t>> accepted;
    std::string refusal;
    for (int i = 0; i < 4000 && refusal.empty(); ++i) {
        std::vector<uint8_t> frame(200);
        // The first byte moves on by 7 per frame, and 7 shares no factor with 256, so a pattern
        // returns only after 256 frames and swapped neighbours show up.
        for (size_t j = 0; j < frame.size(); ++j) frame[j] = uint8_t(i * 7 + j);
        // 200 characters need about 0.21 s at 9600 baud, so after a full second the line counts as
        // silent and a full kernel buffer is what makes the port queue.
        p.now += 1.0;
        try {
            p.port.SendHexData(Signed(frame));
            // Reached only if the send did not throw, so the refused frame stays out of the
            // expected bytes.
            accepted.push_back(frame);
        } catch (const std::runtime_error& e) {
            refusal = e.what();
        }
    }
    ASSERT_FALSE(refusal.empty()) << "the queue never filled";
    EXPECT_NE(refusal.find("output queue full"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("200 bytes dropped"), std::string::npos) << refusal;
    // A 200-byte frame was refused, so fewer than 200 bytes were free. The two bounds together
    // show that the limit is neither passed nor applied too early.
    EXPECT_GT(p.port.QueuedBytes(), LinuxSerialPort::kMaxQueuedBytes - 200);
    EXPECT_LE(p.port.QueuedBytes(), LinuxSerialPort::kMaxQueuedBytes);
    EXPECT_TRUE(p.port.IsOpen());

    // Reading the far end lets the frame poller flush the queue, in order, nothing lost.
    std::vector<uint8_t> expected;
    for (const auto& f : accepted) expected.insert(expected.end(), f.begin(), f.end());
    std::vector<uint8_t> received;
    for (int round = 0; round < 20000 && received.size() < expected.size(); ++round) {
        // Waits up to 20 ms for one byte, because the kernel may deliver late; the call below then
        // takes what else has arrived.
        auto chunk = p.pty.Read(1, std::chrono::milliseconds(20));
        received.insert(received.end(), chunk.begin(), chunk.end());
        auto rest = p.pty.ReadAvailable();
        received.insert(received.end(), rest.begin(), rest.end());
        // Without this the line would never count as silent and the queue would stay put.
        p.now += 1.0;
        p.frame.Update(0.016);
    }
    EXPECT_EQ(p.port.QueuedBytes(), 0u);
    ASSERT_EQ(received.size(), expected.size());
    // Compared inside EXPECT_TRUE so that a failure does not print two very long byte lists.
    EXPECT_TRUE(received == expected) << "bytes reordered or altered";
}

TEST(LinuxSerialPort, AHungUpLineFailsWithItsErrorText) {
    PortOnPty p;
    // Once the master is closed, a write to the slave fails with EIO, much as when a device is
    // unplugged.
    p.pty.CloseMaster();
    std::vector<int8_t> frame = {'A', 'l', 'i', 'v', 'e'};
    try {
        p.port.SendHexData(frame);
        FAIL() << "write to a hung-up line succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Write to serial port " + p.pty.SlavePath() + " failed: Input/output error");
        EXPECT_EQ(p.port.ErrorMsg(), e.what());
    }
    // The failed write also closes the port, so the next send gets the "not open" message instead
    // of a second I/O error.
    EXPECT_FALSE(p.port.IsOpen());
    try {
        p.port.SendHexData(frame);
        FAIL() << "a closed port accepted a frame";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Serial port " + p.pty.SlavePath() + " is not open");
    }
}

TEST(LinuxSerialPort, AFailureWhileFlushingIsLoggedAndDropsTheQueue) {
    // The log is shared between tests, and an old record could satisfy the check at the end.
    CurrentLogger().Clear();
    PortOnPty p;
    p.port.SendHexData(std::vector<int8_t>{'A', 'l', 'i', 'v', 'e'});
    p.port.SendHexData(std::vector<int8_t>{1, 2, 3});
    ASSERT_EQ(p.port.QueuedBytes(), 3u);
    p.pty.CloseMaster();
    p.now += 1.0;
    // The flush runs from the frame loop, where no sender is waiting to catch an exception, so the
    // error goes to the log.
    p.frame.Update(0.016);
    EXPECT_EQ(p.port.QueuedBytes(), 0u);
    EXPECT_FALSE(p.port.IsOpen());
    EXPECT_TRUE(CurrentLogger().Contains("Write to serial port " + p.pty.SlavePath() +
                                         " failed: Input/output error; the frames waiting for it were dropped"));
}

struct OpenFailureRow {
    const char* name;
    std::string path;  // under the temp dir unless it starts with '/'
    int baud;
    const char* reason;
};

TEST(LinuxSerialPort, OpenFailuresNameThePathAndTheReason) {
    ktv::test::TempDir dir;
    std::ofstream(dir.path() / "plain.txt") << "not a tty";
    std::filesystem::create_directory(dir.path() / "folder");
    PtyPair pty;
    // The rate row uses a working terminal, so the baud rate is the one thing that can make it
    // fail.
    const std::vector<OpenFailureRow> rows = {
        {"missing device", "ttyUSB9", 9600, "No such file or directory"},
        {"regular file", "plain.txt", 9600, "not a serial device"},
        {"directory", "folder", 9600, "Is a directory"},
        {"unsupported rate", pty.SlavePath(), 12345, "unsupported baud rate 12345"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string path = row.path.starts_with('/') ? row.path : (dir.path() / row.path).string();
        Frame frame;
        LinuxSerialPort port(path, frame);
        port.Initialize();
        EXPECT_FALSE(port.OpenDevice(row.baud));
        EXPECT_FALSE(port.IsOpen());
        std::string msg = port.ErrorMsg();
        EXPECT_NE(msg.find("Cannot open serial port " + path + ": "), std::string::npos) << msg;
        EXPECT_NE(msg.find(row.reason), std::string::npos) << msg;
        EXPECT_THROW(port.SendHexData(std::vector<int8_t>{1}), std::runtime_error);
    }
    // An open with O_CREAT would leave a regular file under the device's name, and later opens
    // would find that file.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "ttyUSB9")) << "opening must never create the device";
}
