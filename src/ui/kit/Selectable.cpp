/*
 * Ties a control to its focus model: construction obtains a serial and publishes the view fields,
 * destruction gives the serial back. Selection and focus queries are forwarded to the model.
 * Neighbour links are stored as serials and resolved by the model on use, and a press fires
 * OnSubmit only after the focus check passes.
 */
#include "ui/kit/Selectable.h"

#include "ui/kit/FocusModel.h"

namespace ktv {

namespace {
// The getters capture the control by reference and read its state when called; only the id is
// copied here.
ViewFields Describe(Selectable& s) {
    ViewFields v;
    v.Constant("id", ViewValue(s.id()))
        .Field("focused", [&s] { return ViewValue(s.IsSelected()); })
        .Field("canFocus", [&s] { return ViewValue(s.CanFocus()); })
        .Flag("interactable", s.interactable)
        .Field("visible", [&s] { return ViewValue(s.object.activeInHierarchy()); })
        .Text("label", s.label)
        .Text("icon", s.icon)
        .Do("submit", [&s] { s.Submit(); })
        .Do("select", [&s] { s.Select(); });
    return v;
}
}  // namespace

// Members initialise in their declaration order: m_id must precede m_view, because Describe reads
// the id, and m_view must precede the registration that takes it.
Selectable::Selectable(FocusModel& focus, std::string id)
    : m_focus(focus),
      m_id(std::move(id)),
      m_serial(focus.Register(this)),
      m_view(Describe(*this)),
      m_registration(focus.views, m_id, m_view) {}

Selectable::~Selectable() { m_focus.Unregister(m_serial); }

void Selectable::Select() { m_focus.SetSelected(this); }

bool Selectable::IsSelected() const { return m_focus.CurrentSelected() == this; }

bool Selectable::CanFocus() const { return interactable && object.activeInHierarchy() && (!group || group->TakesInput()); }

bool Selectable::Submit() {
    if (!CanFocus()) return false;
    OnSubmit.Invoke();
    return true;
}

void Selectable::SetNavigation(Direction d, Selectable* target) {
    // A null target or one of another model stores 0, which Neighbour resolves to null. The
    // Direction value is the array index, so a new direction needs a larger array.
    m_links[static_cast<size_t>(d)] = target && m_focus.Find(target->Serial()) == target ? target->Serial() : 0;
}

void Selectable::SetNavigation(Selectable* up, Selectable* down, Selectable* left, Selectable* right) {
    SetNavigation(Direction::Up, up);
    SetNavigation(Direction::Down, down);
    SetNavigation(Direction::Left, left);
    SetNavigation(Direction::Right, right);
}

Selectable* Selectable::Neighbour(Direction d) const { return m_focus.Find(m_links[static_cast<size_t>(d)]); }

}  // namespace ktv
