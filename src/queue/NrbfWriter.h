#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "queue/NrbfGraph.h"

namespace ktv {

// Serialises an object graph as .NET's BinaryFormatter lays it out, so any .NET-compatible
// reader takes it: the root first, then every class or array object as its own record in the
// order first referred to (members hold references, forward ones included); strings in place
// at first use and referred to after; the first object of a class carries its metadata, the
// others reuse it; ids numbered afresh from 1 in stream order, libraries included.
class NrbfWriter {
public:
    // None with *error when the graph cannot be written (a dangling reference, a value that
    // does not fit its member's type, a class without member types): nothing half-written.
    static std::optional<std::vector<uint8_t>> Write(const NrbfGraph& graph, std::string* error);
};

}  // namespace ktv
