#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/Frame.h"
#include "devices/SerialPort.h"

namespace ktv {

// A serial line on a Linux tty (USB adapter, on-board UART, pty): raw 8N1, no flow control.
//
// Writes never block the frame: the descriptor is non-blocking, and whatever the kernel does
// not take at once waits in a bounded queue that a frame poller flushes. Each SendHexData call
// is one frame, and a frame only starts after the line has been silent for a few character
// times, as Modbus RTU devices find frame ends by silence: a keep-alive written right before a
// relay command would otherwise merge with it into one frame that the board throws away.
class LinuxSerialPort final : public SerialPort {
public:
    // Monotonic seconds; the line's timing is real time, not frame time.
    using Clock = std::function<double()>;

    static constexpr size_t kMaxQueuedBytes = 4096;
    // Modbus asks for 3.5 character times; half a character more covers rounding in adapters.
    static constexpr double kSilenceChars = 4.0;

    LinuxSerialPort(std::string devicePath, Frame& frame, Clock clock = {});
    ~LinuxSerialPort() override;
    LinuxSerialPort(const LinuxSerialPort&) = delete;
    LinuxSerialPort& operator=(const LinuxSerialPort&) = delete;

    void Initialize() override;
    bool OpenDevice(int baudRate) override;
    std::string ErrorMsg() override { return m_error; }
    void SendHexData(std::span<const int8_t> data) override;

    bool IsOpen() const { return m_fd >= 0; }
    size_t QueuedBytes() const { return m_queuedBytes; }
    const std::string& DevicePath() const { return m_path; }

private:
    // Writes what the line and the kernel take now; the error text when the port failed.
    std::string WritePending();
    void Close();

    std::string m_path;
    Frame& m_frame;
    Clock m_clock;
    Frame::CallbackId m_poller = 0;
    int m_fd = -1;
    std::string m_error;
    double m_charSeconds = 0;   // one character (start, 8 data, stop bit) on the line
    double m_lineFreeAt = 0;    // when the bytes written so far have left the line
    double m_nextFrameAt = 0;   // the earliest start of the next frame
    std::deque<std::vector<uint8_t>> m_frames;
    size_t m_frontWritten = 0;  // bytes of the front frame already written
    size_t m_queuedBytes = 0;
};

}  // namespace ktv
