#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "app/Event.h"
#include "ui/kit/UiState.h"
#include "ui/kit/ViewFields.h"
#include "ui/kit/ViewRegistry.h"

namespace ktv {

class FocusModel;

enum class Direction { Up, Down, Left, Right };

// A control that can take the input focus and be pressed (OK on the box, a tap on the
// phone). Its id is hierarchical ("main/menu/order"), unique in a run, and names it for
// views, logs and tests. It moves the focus only along its explicit neighbour links; a
// control that is hidden, not interactable or in a group that takes no input can be neither
// focused nor pressed. The focus model must outlive it.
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

    // Focusable and pressable now.
    bool CanFocus() const;
    // OK or a tap: fires OnSubmit when the control can take input; false when it cannot.
    bool Submit();

    // Neighbour links; a link to a control that has since gone is no link.
    void SetNavigation(Direction d, Selectable* target);
    void SetNavigation(Selectable* up, Selectable* down, Selectable* left, Selectable* right);
    Selectable* Neighbour(Direction d) const;

    bool interactable = true;
    UiObject object{true};      // shown; its parent is the panel's object
    const UiGroup* group = nullptr;  // the input group it sits in
    std::string label;          // its text, where it has one
    std::string icon;           // its picture key, where it has one
    Event<> OnSubmit;

    // id, focused, canFocus, interactable, visible, label, icon; actions submit and select.
    const ViewFields& View() const { return m_view; }

private:
    FocusModel& m_focus;
    std::string m_id;
    uint64_t m_serial;
    std::array<uint64_t, 4> m_links{};
    ViewFields m_view;
    ViewRegistration m_registration;
};

}  // namespace ktv
