#pragma once
#include <cstdint>

#include "catalogue/BookHolderSong.h"

namespace ktv {

// A deterministic synthetic catalogue that looks real, for benchmarks and the demo:
// the same (count, seed) always gives the same records in the same order.
BookHolderSong GenerateCatalogue(size_t count, uint64_t seed);

}  // namespace ktv
