#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace ktv {

// The USB serial wrapper as the relay component uses it: four calls, in this order of use.
// A failing call throws; the exception's what() is the text the component shows or logs.
//
// Linux: LinuxSerialPort drives a tty through termios. Android: the implementation forwards
// each call to the static methods of com.hoho.android.usbserial.wrapper.UsbSerialWrapper
// through the Java bridge; its Initialize fetches the application context, the current
// activity and the activity's launch intent there and passes them on.
class SerialPort {
public:
    virtual ~SerialPort() = default;

    // Prepares access to the device; called once, before OpenDevice.
    virtual void Initialize() = 0;
    // Opens the adapter at baudRate; false when it cannot be opened (ErrorMsg says why).
    virtual bool OpenDevice(int baudRate) = 0;
    // The last error or state, for the status line.
    virtual std::string ErrorMsg() = 0;
    // Writes the bytes as one frame; throws when they cannot be sent.
    virtual void SendHexData(std::span<const int8_t> data) = 0;
};

}  // namespace ktv
