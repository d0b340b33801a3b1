#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "queue/NrbfGraph.h"

namespace ktv {

// Bounds that keep a damaged or hostile stream from taking unbounded time or memory. Every
// length and count is also checked against the bytes left in the stream where each item
// needs at least one byte; null runs in arrays are the exception, hence the slot budget.
struct NrbfLimits {
    size_t maxObjects = size_t(1) << 20;  // entries of the id table
    size_t maxSlots = size_t(1) << 20;    // member values plus array elements, whole stream
    int maxDepth = 64;                    // records nested inside member values
};

// Reads one MS-NRBF stream into its object graph: header, libraries, class records (with
// reused metadata), strings, arrays, references (forward ones too), the three null records,
// message end. Ids are checked once the stream is read: a reference to an id that nothing
// defines, an id defined twice, or a missing root is damage. Knows nothing of our records.
class NrbfReader {
public:
    // None when the stream is damaged; *error then says what and at which offset.
    static std::optional<NrbfGraph> Read(std::span<const uint8_t> bytes, std::string* error,
                                         const NrbfLimits& limits = {});
};

}  // namespace ktv
