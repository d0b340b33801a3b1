#pragma once
#include <cstdint>
#include <string>

namespace ktv {

class FocusModel;

// A control that can take the input focus. The id names it for views and logs; the focus
// model must outlive it.
class Selectable {
public:
    Selectable(FocusModel& focus, std::string id);
    ~Selectable();
    Selectable(const Selectable&) = delete;
    Selectable& operator=(const Selectable&) = delete;

    const std::string& id() const { return m_id; }
    uint64_t Serial() const { return m_serial; }
    FocusModel& Focus() const { return m_focus; }

    void Select();
    bool IsSelected() const;

private:
    FocusModel& m_focus;
    std::string m_id;
    uint64_t m_serial;
};

}  // namespace ktv
