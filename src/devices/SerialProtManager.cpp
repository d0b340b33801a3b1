/*
 * Turns hex strings or plain text into bytes and hands them to a SerialPort. Start picks the
 * configured port when none was passed in, opens it and launches the keep-alive coroutine on the
 * frame scheduler. Relay switches and keep-alives both go through SendBinary, which logs a failed
 * write instead of passing it to the caller. A null m_port marks the relay as absent and makes the
 * sending methods return early.
 */
#include "devices/SerialProtManager.h"

#include <filesystem>
#include <stdexcept>

#include "app/InstanceSlot.h"
#include "app/Log.h"
#include "app/RunContext.h"
#include "devices/LinuxSerialPort.h"
#include "devices/SerialPort.h"

namespace ktv {

namespace {

// Returns -1 for a character that is no hex digit, which strToToHexByte tests for before it does
// any arithmetic; 'e' and 'E' both give 14.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The text as well-formed UTF-8: each maximal ill-formed subpart becomes U+FFFD.
std::string WellFormedUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += char(c);
            ++i;
            continue;
        }
        // The lead byte fixes the sequence length. Stray continuation bytes (80 to BF), C0, C1 and
        // values above F4 cannot start a sequence and get 0.
        size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        size_t good = len ? 1 : 0;
        while (good && good < len && i + good < text.size()) {
            auto b = static_cast<unsigned char>(text[i + good]);
            // The second byte's range excludes overlong forms, surrogates and values past U+10FFFF.
            unsigned char lo = 0x80, hi = 0xBF;
            if (good == 1) {
                if (c == 0xE0) lo = 0xA0;
                if (c == 0xED) hi = 0x9F;
                if (c == 0xF0) lo = 0x90;
                if (c == 0xF4) hi = 0x8F;
            }
            if (b < lo || b > hi) break;
            ++good;
        }
        if (len && good == len) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            // Skips just the bytes accepted so far, so the offending byte is read again as a
            // possible start: E2 82 41 gives one U+FFFD for E2 82, then 'A'. With nothing accepted
            // it still advances by one, or the loop would not end.
            out += "\xEF\xBF\xBD";
            i += good ? good : 1;
        }
    }
    return out;
}

// The relay as this platform offers it: the termios port of the serial_port setting.
std::shared_ptr<SerialPort> ConfiguredPort() {
    RunContext& s = RunContext::Current();
    const std::string& path = s.settings.serialPort;
    if (path.empty()) return nullptr;
    if (s.settings.role != "tv") {
        Debug::Log("serial_port " + path + " is ignored: the relay belongs to the box");
        return nullptr;
    }
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be examined counts as not found.
    if (!std::filesystem::exists(path, ec)) {
        Debug::LogWarning("Serial relay " + path + " not found: no relay frames are sent");
        return nullptr;
    }
    return std::make_shared<LinuxSerialPort>(path, s.frame);
}

}  // namespace

SerialProtManager::SerialProtManager(std::shared_ptr<SerialPort> port) : m_port(std::move(port)) {}

SerialProtManager::~SerialProtManager() {
    // Clears the slot only if it points here, so destroying one instance leaves another's
    // registration in place.
    if (InstanceSlot<SerialProtManager>::current == this) InstanceSlot<SerialProtManager>::current = nullptr;
}

SerialProtManager* SerialProtManager::Instance() { return InstanceSlot<SerialProtManager>::current; }

void SerialProtManager::Start() {
    if (m_started) return;
    // Set before the attempt, so a later call does not retry a port that was missing or failed.
    m_started = true;
    if (!m_port) m_port = ConfiguredPort();
    if (!m_port) return;
    try {
        m_port->Initialize();
        if (!m_port->OpenDevice(kBaudRate)) receiveText = m_port->ErrorMsg();
        // Asked again whatever the result: this answer is what the line keeps.
        receiveText = m_port->ErrorMsg();
        // Reached even when OpenDevice returned false; only an exception from the calls above
        // skips the keep-alive, and its text then becomes the status line.
        m_alive = RunContext::Current().frame.Start(AliveTask(), "SerialProtManager.Alive");
    } catch (const std::exception& e) {
        receiveText = std::string("call error :") + e.what();
    }
}

void SerialProtManager::SwitchAudioOutput(int songState) {
    if (!m_port) return;
    SendBinary(strToToHexByte(songState == 0 ? Open1stHex : Close1stHex));
}

void SerialProtManager::SendBinary(std::span<const uint8_t> buff) {
    if (!m_port) return;
    std::vector<int8_t> data(buff.size());
    // Keeps the bit pattern and changes only the type the port expects: 0xFF becomes -1.
    for (size_t i = 0; i < buff.size(); ++i) data[i] = static_cast<int8_t>(buff[i]);
    try {
        m_port->SendHexData(data);
    } catch (const std::exception& e) {
        Debug::LogError(std::string("SendBinary Exception: ") + e.what());
    }
}

std::vector<uint8_t> SerialProtManager::strToToHexByte(std::string_view hexString) {
    Debug::Log("Prepare to send data : " + std::string(hexString));
    std::string digits;
    digits.reserve(hexString.size());
    for (char c : hexString) {
        if (c != ' ') digits += c;
    }
    // Characters are checked before the count, so "FF 0G 1" is reported for its 'G' and not for
    // its five digits. Only the space character was dropped above; a tab is rejected here.
    for (char c : digits) {
        if (HexValue(c) < 0) {
            throw std::invalid_argument("strToToHexByte: '" + std::string(1, c) + "' in \"" +
                                        std::string(hexString) + "\" is not a hex digit");
        }
    }
    if (digits.size() % 2 != 0) {
        throw std::invalid_argument("strToToHexByte: \"" + std::string(hexString) + "\" has an odd number (" +
                                    std::to_string(digits.size()) + ") of hex digits");
    }
    // Two digits make one byte, high half first: "E4" is 14 * 16 + 4 = 228.
    std::vector<uint8_t> bytes(digits.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(HexValue(digits[2 * i]) * 16 + HexValue(digits[2 * i + 1]));
    return bytes;
}

std::vector<uint8_t> SerialProtManager::strToByte(std::string_view text) {
    std::string utf8 = WellFormedUtf8(text);
    Debug::Log("Prepare to send data : " + utf8);
    return std::vector<uint8_t>(utf8.begin(), utf8.end());
}

Task SerialProtManager::AliveTask() {
    std::vector<uint8_t> alive;
    try {
        alive = strToByte("Alive");
    } catch (const std::exception& e) {
        Debug::LogError(std::string("Alive error :  , ") + e.what());
        co_return;
    }
    // The first text goes out at once and the wait follows it. A write that fails with a standard
    // exception is logged inside SendBinary, so the loop carries on to the next round.
    for (;;) {
        try {
            SendBinary(alive);
            Debug::Log("Prepare to send data : Alive");
        } catch (const std::exception& e) {
            Debug::LogError(std::string("Alive error :  , ") + e.what());
            co_return;
        }
        co_await Seconds{kAliveSeconds};
    }
}

}  // namespace ktv
