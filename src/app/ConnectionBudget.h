#pragma once
#include <cstddef>

namespace ktv {

// How many peers (native phones and browsers together) a box serves at once. Every server
// of the run takes a place before it accepts a peer's traffic and gives it back when the
// peer goes, so a crowd on one of them cannot starve the other.
class ConnectionBudget {
public:
    explicit ConnectionBudget(size_t capacity) : m_capacity(capacity) {}

    bool TryAcquire() {
        if (m_inUse >= m_capacity) return false;
        ++m_inUse;
        return true;
    }
    void Release() {
        if (m_inUse > 0) --m_inUse;
    }
    size_t InUse() const { return m_inUse; }
    size_t Capacity() const { return m_capacity; }
    void SetCapacity(size_t capacity) { m_capacity = capacity; }

private:
    size_t m_capacity;
    size_t m_inUse = 0;
};

}  // namespace ktv
