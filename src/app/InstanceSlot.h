#pragma once

namespace ktv {

// The global instance of a controller, as the screens and peers reach it
// (SongDataManager::Instance()). The composition root sets it for the run it builds and
// clears it before the run's controllers go; null outside a run.
template <typename T>
struct InstanceSlot {
    static inline T* current = nullptr;
};

}  // namespace ktv
