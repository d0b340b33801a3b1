/*
 * Gives calls readable names for log lines.
 */
#include "remote/net/NetCall.h"

namespace ktv {

const char* CallKindName(CallKind kind) {
    switch (kind) {
        case CallKind::Command: return "command";
        case CallKind::Broadcast: return "broadcast";
        case CallKind::Targeted: return "targeted call";
    }
    return "call";
}

std::string_view CallShortName(std::string_view signature) {
    size_t open = signature.find('(');
    // Cutting at the parenthesis first keeps a "::" inside the argument types from being taken for
    // the separator. Without a parenthesis the whole text is searched.
    std::string_view head = signature.substr(0, open);
    size_t sep = head.rfind("::");
    return sep == std::string_view::npos ? head : head.substr(sep + 2);
}

}  // namespace ktv
