#include "ui/kit/FocusModel.h"

#include <atomic>

#include "ui/kit/Selectable.h"

namespace ktv {

void FocusModel::SetSelected(Selectable* selectable) {
    uint64_t serial = selectable ? selectable->Serial() : 0;
    if (serial && Find(serial) != selectable) serial = 0;  // a control of another focus model
    if (serial == m_current) return;
    m_current = serial;
    if (serial) m_last = serial;
    ++m_changes;
}

Selectable* FocusModel::Find(uint64_t serial) const {
    if (serial == 0) return nullptr;
    auto it = m_live.find(serial);
    return it == m_live.end() ? nullptr : it->second;
}

uint64_t FocusModel::Register(Selectable* selectable) {
    // Unique across focus models too, so a serial never names a control of another one.
    static std::atomic<uint64_t> next{0};
    uint64_t serial = ++next;
    m_live.emplace(serial, selectable);
    return serial;
}

void FocusModel::Unregister(uint64_t serial) {
    m_live.erase(serial);
    if (m_current == serial) {
        m_current = 0;
        ++m_changes;
    }
    if (m_last == serial) m_last = 0;
}

}  // namespace ktv
