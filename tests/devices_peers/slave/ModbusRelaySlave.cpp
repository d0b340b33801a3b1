// A one-relay Modbus RTU board on a serial line, for the relay tests; coil 0 is the relay.
//
//   ktv_modbus_relay_slave serve DEVICE
//       9600 baud 8N1 on DEVICE. Prints "ready coil0=0", then one line per frame received:
//       "frame <hex bytes> <accepted|ignored> coil0=<0|1>".
//   ktv_modbus_relay_slave frame HEX...
//       Prints the RTU frame libmodbus sends for a request (unit, function, data): the CRC
//       comes from libmodbus.
//
// Boards of this kind also answer to unit 255, which libmodbus 3.1.6 cannot be told to serve
// (it takes units up to 247). So this program does what such a board does itself: it ends a
// frame at a silence on the line, has libmodbus build the frame for the first bytes received
// and accepts only an exact match (so the CRC is libmodbus's), then hands it to modbus_reply,
// which decodes it, sets the coil and answers.

#include <fcntl.h>
#include <modbus.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kUnit = 255;
// A frame ends after this much silence. Far longer than Modbus' 3.5 characters, as a pty
// relayed by socat delivers bytes in bursts with scheduling delays in between.
constexpr int kSilenceMs = 20;

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        if (!out.empty()) out += ' ';
        out += buf;
    }
    return out;
}

// libmodbus's own RTU framing, captured on a pty of this process.
class LibmodbusFramer {
public:
    bool Open() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) return false;
        m_ctx = modbus_new_rtu(::ptsname(m_master), 9600, 'N', 8, 1);
        return m_ctx && modbus_connect(m_ctx) == 0;
    }
    ~LibmodbusFramer() {
        if (m_ctx) {
            modbus_close(m_ctx);
            modbus_free(m_ctx);
        }
        if (m_master >= 0) ::close(m_master);
    }
    // The frame for request bytes (unit, function, data); empty when libmodbus refuses them.
    std::vector<uint8_t> Frame(const std::vector<uint8_t>& request) {
        int sent = modbus_send_raw_request(m_ctx, request.data(), int(request.size()));
        if (sent <= 0) return {};
        std::vector<uint8_t> out;
        while (out.size() < size_t(sent)) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) return {};
            uint8_t buf[300];
            ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n <= 0) return {};
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

private:
    int m_master = -1;
    modbus_t* m_ctx = nullptr;
};

int PrintFrame(int argc, char** argv) {
    std::vector<uint8_t> request;
    for (int i = 2; i < argc; ++i) request.push_back(uint8_t(std::strtoul(argv[i], nullptr, 16)));
    LibmodbusFramer framer;
    if (!framer.Open()) {
        std::fprintf(stderr, "cannot set up libmodbus on a pty: %s\n", modbus_strerror(errno));
        return 1;
    }
    std::vector<uint8_t> frame = framer.Frame(request);
    if (frame.empty()) {
        std::fprintf(stderr, "libmodbus sent nothing: %s\n", modbus_strerror(errno));
        return 1;
    }
    std::printf("%s\n", Hex(frame).c_str());
    return 0;
}

int Serve(const char* device) {
    LibmodbusFramer framer;
    if (!framer.Open()) {
        std::fprintf(stderr, "cannot set up libmodbus on a pty: %s\n", modbus_strerror(errno));
        return 1;
    }
    modbus_t* ctx = modbus_new_rtu(device, 9600, 'N', 8, 1);
    if (!ctx || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "cannot open %s: %s\n", device, modbus_strerror(errno));
        return 1;
    }
    modbus_mapping_t* map = modbus_mapping_new(8, 0, 0, 0);
    int fd = modbus_get_socket(ctx);
    std::printf("ready coil0=%d\n", map->tab_bits[0]);

    std::vector<uint8_t> frame;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, frame.empty() ? -1 : kSilenceMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready > 0) {
            uint8_t buf[256];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                frame.insert(frame.end(), buf, buf + n);
                if (frame.size() <= MODBUS_RTU_MAX_ADU_LENGTH) continue;
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                break;  // the line went away
            } else {
                continue;
            }
        }
        bool accepted = false;
        if (frame.size() >= 4 && frame[0] == kUnit) {
            std::vector<uint8_t> request(frame.begin(), frame.end() - 2);
            if (framer.Frame(request) == frame) accepted = modbus_reply(ctx, frame.data(), int(frame.size()), map) >= 0;
        }
        std::printf("frame %s %s coil0=%d\n", Hex(frame).c_str(), accepted ? "accepted" : "ignored", map->tab_bits[0]);
        frame.clear();
    }
    modbus_mapping_free(map);
    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc >= 3 && std::strcmp(argv[1], "serve") == 0) return Serve(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "frame") == 0) return PrintFrame(argc, argv);
    std::fprintf(stderr, "usage: %s serve DEVICE | frame HEX HEX...\n", argv[0]);
    return 2;
}
