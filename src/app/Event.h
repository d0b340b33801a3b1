#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ktv {

// A multicast event. Listeners may be added or removed while the event is being
// dispatched: a listener removed during dispatch is not called afterwards, one added
// during dispatch is called from the next Invoke on.
template <typename... Args>
class Event {
public:
    using Handler = std::function<void(Args...)>;
    using Id = uint64_t;

    Id Add(Handler handler) {
        Id id = ++m_nextId;
        m_slots.push_back(std::make_shared<Slot>(Slot{id, std::move(handler), true}));
        return id;
    }

    void Remove(Id id) {
        for (auto it = m_slots.begin(); it != m_slots.end(); ++it) {
            if ((*it)->id == id) {
                (*it)->alive = false;
                m_slots.erase(it);
                return;
            }
        }
    }

    void Invoke(Args... args) {
        auto snapshot = m_slots;  // dispatch over a copy; removal marks the slot dead
        for (auto& slot : snapshot)
            if (slot->alive) slot->handler(args...);
    }

    size_t Count() const { return m_slots.size(); }
    void Clear() {
        for (auto& s : m_slots) s->alive = false;
        m_slots.clear();
    }

private:
    struct Slot {
        Id id;
        Handler handler;
        bool alive;
    };
    std::vector<std::shared_ptr<Slot>> m_slots;
    Id m_nextId = 0;
};

}  // namespace ktv
