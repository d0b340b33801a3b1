#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "devices/SerialPort.h"

namespace ktv::test {

// A relay port that accepts everything and keeps the frames written to it.
class FakeSerialPort : public SerialPort {
public:
    void Initialize() override {}
    bool OpenDevice(int) override { return true; }
    std::string ErrorMsg() override { return "open"; }
    void SendHexData(std::span<const int8_t> data) override {
        std::vector<uint8_t> frame;
        for (int8_t b : data) frame.push_back(static_cast<uint8_t>(b));
        frames.push_back(std::move(frame));
    }
    std::vector<std::vector<uint8_t>> frames;
};

}  // namespace ktv::test
