#pragma once
#include <cstddef>

namespace ktv {

// Asks the kernel to back the whole 2 MiB pages inside [p, p + bytes) with huge pages, for a
// large block about to be filled in one go (the catalogue): one fault per 2 MiB instead of
// one per 4 KiB. Only pages wholly inside the block are touched, so memory use stays as it
// is. Call before the block is first written; a refusal (no transparent huge pages) is fine.
void AdviseHugePages(void* p, size_t bytes);

}  // namespace ktv
