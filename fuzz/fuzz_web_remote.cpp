// A browser's message as the box reads it, on arbitrary bytes: never a crash, a hang or an
// exception; what is accepted holds only fields of their type and range.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "webremote/WebCommand.h"

using namespace ktv;

namespace {
void Require(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WebCommandResult r = ParseWebCommand(std::string_view(reinterpret_cast<const char*>(data), size));
    if (const auto* e = std::get_if<WebCommandError>(&r)) {
        Require(!e->code.empty() && !e->text.empty());
        return 0;
    }
    const WebCommand& c = std::get<WebCommand>(r);
    using Op = WebCommand::Op;
    Require(c.text.size() <= 256 && c.kind.size() <= 32 && c.index >= 0 && c.offset <= (size_t(1) << 30));
    Require(std::isfinite(c.value) && c.value >= 0 && c.value <= 1);
    switch (c.op) {
        case Op::Add:
        case Op::Sing:
        case Op::Fav:
        case Op::Top: Require(!c.text.empty() && c.text.size() <= 128); break;
        case Op::Remove: Require(!c.text.empty() && c.number >= 0 && c.number <= 2); break;
        case Op::Sound: Require(c.number == 0 || c.number == 1); break;
        case Op::Pitch: Require(c.number >= -12 && c.number <= 12); break;
        case Op::Categories:
        case Op::CategorySongs: Require(c.number >= 1 && c.number <= 4); break;
        case Op::Search: Require(c.kind == "initials" || c.kind == "text" || c.kind == "singer"); break;
        default: break;
    }
    return 0;
}
