// One end of a connection fed arbitrary bytes in arbitrary pieces: framing, handshake and
// message decoding never crash or hang, and every message they deliver encodes back to
// itself. The first byte picks the side and the size of the pieces.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "remote/net/NetMessage.h"
#include "remote/net/PeerProtocol.h"

using namespace ktv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t control = data[0];
    std::span<const uint8_t> stream(data + 1, size - 1);
    auto side = (control & 1) ? PeerProtocol::Side::Client : PeerProtocol::Side::Server;
    size_t piece = 1 + (control >> 1);
    // A small frame limit as well, so long frames are reachable from short inputs.
    PeerProtocol protocol(side, 3, PeerProtocol::kVersion, (control & 0x80) ? 64 : FrameCodec::kMaxFrameSize);
    for (size_t offset = 0; offset < stream.size() && !protocol.Failed(); offset += piece) {
        auto step = protocol.Receive(stream.subspan(offset, std::min(piece, stream.size() - offset)));
        if (!step.error.empty() && !protocol.Failed()) std::abort();
        for (const NetMessage& m : step.messages) {
            auto again = NetMessage::Decode(m.Encode());
            if (!again.message || !(*again.message == m)) std::abort();
        }
    }
    (void)protocol.EndOfStream();
    return 0;
}
