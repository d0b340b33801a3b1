/*
 * Queues byte frames and writes them to a tty with timed gaps between them. SendHexData appends a
 * frame and tries to write at once; what is left goes out from the frame poller, and both paths
 * run through WritePending. Close drops the descriptor and the queue together, so frames queued
 * before a failure or a reopen are not sent afterwards. OpenDevice must have succeeded before
 * anything is sent, and m_error holds the latest state or failure as text.
 */
#include "devices/LinuxSerialPort.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "app/Log.h"

namespace ktv {

namespace {

double SteadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool BaudConstant(int baud, speed_t& speed) {
    static constexpr struct {
        int baud;
        speed_t speed;
    } kRates[] = {{1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
                  {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};
    for (const auto& r : kRates) {
        if (r.baud == baud) {
            speed = r.speed;
            return true;
        }
    }
    return false;
}

std::string ErrnoText(int err) { return std::strerror(err); }

}  // namespace

LinuxSerialPort::LinuxSerialPort(std::string devicePath, Frame& frame, Clock clock)
    : m_path(std::move(devicePath)), m_frame(frame), m_clock(clock ? std::move(clock) : Clock(SteadySeconds)) {
    m_error = "Serial port " + m_path + " not opened";
    m_poller = m_frame.AddPoller([this] {
        if (m_frames.empty()) return;
        std::string error = WritePending();
        if (!error.empty()) Debug::LogWarning(error + "; the frames waiting for it were dropped");
    });
}

LinuxSerialPort::~LinuxSerialPort() {
    // The poller captures this, so it has to go before the members it uses.
    m_frame.Remove(m_poller);
    Close();
}

// Opens nothing: it returns the port to its closed state, and OpenDevice does the rest.
void LinuxSerialPort::Initialize() {
    if (m_path.empty()) throw std::invalid_argument("no serial port device is set");
    Close();
    m_error = "Serial port " + m_path + " not opened";
}

// m_fd is set only after the whole set-up has succeeded, so every early return leaves the port
// closed with the reason in m_error.
bool LinuxSerialPort::OpenDevice(int baudRate) {
    Close();
    speed_t speed{};
    if (!BaudConstant(baudRate, speed)) {
        m_error = "Cannot open serial port " + m_path + ": unsupported baud rate " + std::to_string(baudRate);
        return false;
    }
    // Non-blocking for the open too: a modem line without carrier would otherwise hang here.
    int fd = ::open(m_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        m_error = "Cannot open serial port " + m_path + ": " + ErrnoText(errno);
        return false;
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        m_error = "Cannot open serial port " + m_path + ": not a serial device (" + ErrnoText(errno) + ")";
        ::close(fd);
        return false;
    }
    // Raw: no output processing (0x0A must not become 0D 0A), no flow-control characters.
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(PARENB | CSTOPB | CSIZE | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0 || ::tcsetattr(fd, TCSANOW, &tio) != 0) {
        m_error = "Cannot set up serial port " + m_path + ": " + ErrnoText(errno);
        ::close(fd);
        return false;
    }
    ::tcflush(fd, TCIOFLUSH);  // nothing left over from an earlier user of the line
    m_fd = fd;
    // 8N1 puts ten bits on the line for each byte: at 9600 baud a character takes about 1.04 ms,
    // and the gap of four characters about 4.2 ms.
    m_charSeconds = 10.0 / baudRate;
    m_lineFreeAt = 0;
    m_nextFrameAt = 0;
    m_error = "Serial port " + m_path + " open at " + std::to_string(baudRate) + " baud, 8N1";
    return true;
}

void LinuxSerialPort::SendHexData(std::span<const int8_t> data) {
    if (m_fd < 0) throw std::runtime_error("Serial port " + m_path + " is not open");
    if (data.empty()) return;
    // A frame is queued whole or not at all, since a piece of one would be useless to the
    // receiver. With 4090 bytes waiting, 6 more fit and 7 throw.
    if (m_queuedBytes + data.size() > kMaxQueuedBytes) {
        throw std::runtime_error("Serial port " + m_path + ": output queue full (" + std::to_string(m_queuedBytes) +
                                 " bytes waiting), " + std::to_string(data.size()) + " bytes dropped");
    }
    std::vector<uint8_t> frame(data.size());
    std::memcpy(frame.data(), data.data(), data.size());
    m_frames.push_back(std::move(frame));
    m_queuedBytes += data.size();
    // When the gap is still running or the kernel takes nothing, there is no error and the frame
    // stays queued. After a failure the entire queue is gone, not just this frame.
    std::string error = WritePending();
    if (!error.empty()) throw std::runtime_error(error);
}

std::string LinuxSerialPort::WritePending() {
    while (!m_frames.empty() && m_fd >= 0) {
        const std::vector<uint8_t>& front = m_frames.front();
        double now = m_clock();
        // The gap is kept only before a frame's first byte. The rest of a partly written frame
        // goes on at once, because a pause inside it would look like its end.
        if (m_frontWritten == 0 && now < m_nextFrameAt) break;
        ssize_t n = ::write(m_fd, front.data() + m_frontWritten, front.size() - m_frontWritten);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            // Saved first, because closing the descriptor can change errno.
            int err = errno;
            Close();
            m_error = "Write to serial port " + m_path + " failed: " + ErrnoText(err);
            return m_error;
        }
        if (n == 0) break;
        // The kernel may accept bytes sooner than the line sends them, so the end is calculated: 8
        // bytes at 9600 baud on an idle line are out after about 8.3 ms, and the next frame may
        // start at about 12.5 ms. Counting from the later of the two times adds to bytes that are
        // still leaving.
        m_lineFreeAt = std::max(m_lineFreeAt, now) + double(n) * m_charSeconds;
        m_nextFrameAt = m_lineFreeAt + kSilenceChars * m_charSeconds;
        m_frontWritten += size_t(n);
        m_queuedBytes -= size_t(n);
        if (m_frontWritten == front.size()) {
            m_frames.pop_front();
            m_frontWritten = 0;
        }
    }
    return {};
}

void LinuxSerialPort::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_frames.clear();
    m_frontWritten = 0;
    m_queuedBytes = 0;
}

}  // namespace ktv
