#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/Task.h"

namespace ktv {

class SerialPort;

// The relay board on the box's USB serial adapter: coil 0 follows the vocal/accompaniment
// switch, and a keep-alive text goes out every ten seconds. Open-loop: nothing is read back.
// Main thread only.
//
// The port is the one handed in, or else the termios port named by the serial_port setting.
// Without that setting, without the device it names, or on the phone, the component is
// absent: Start does nothing and no frame is ever sent.
class SerialProtManager {
public:
    // Modbus RTU Write Single Coil to unit 255, coil 0, on / off, CRC-16/MODBUS low byte first.
    static constexpr std::string_view Open1stHex = "FF 05 00 00 FF 00 99 E4";
    static constexpr std::string_view Close1stHex = "FF 05 00 00 00 00 D8 14";
    static constexpr int kBaudRate = 9600;
    static constexpr double kAliveSeconds = 10.0;

    explicit SerialProtManager(std::shared_ptr<SerialPort> port = nullptr);
    ~SerialProtManager();
    SerialProtManager(const SerialProtManager&) = delete;
    SerialProtManager& operator=(const SerialProtManager&) = delete;

    static SerialProtManager* Instance();

    // Initialize, OpenDevice(9600), the status line, then the keep-alive task. Once.
    void Start();

    // 0 switches the relay on (Open1stHex), any other state off (Close1stHex).
    void SwitchAudioOutput(int songState);
    // Sends the bytes; a failure is logged as "SendBinary Exception: " and the failure's text.
    void SendBinary(std::span<const uint8_t> buff);

    // "FF 05 ..." to bytes: blanks are dropped, then each pair of hex digits (either case) is
    // one byte. An odd number of digits or a character that is no hex digit throws
    // std::invalid_argument naming it.
    static std::vector<uint8_t> strToToHexByte(std::string_view hexString);
    // The text's UTF-8 bytes; a malformed sequence becomes U+FFFD, as a UTF-8 encoder of a
    // well-formed string never sends anything else.
    static std::vector<uint8_t> strToByte(std::string_view text);

    bool Present() const { return m_port != nullptr; }
    bool AliveRunning() const { return m_alive.Running(); }

    std::string receiveText;  // the status line

private:
    Task AliveTask();

    std::shared_ptr<SerialPort> m_port;
    TaskHandle m_alive;
    bool m_started = false;
};

}  // namespace ktv
