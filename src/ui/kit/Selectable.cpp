#include "ui/kit/Selectable.h"

#include "ui/kit/FocusModel.h"

namespace ktv {

Selectable::Selectable(FocusModel& focus, std::string id)
    : m_focus(focus), m_id(std::move(id)), m_serial(focus.Register(this)) {}

Selectable::~Selectable() { m_focus.Unregister(m_serial); }

void Selectable::Select() { m_focus.SetSelected(this); }

bool Selectable::IsSelected() const { return m_focus.CurrentSelected() == this; }

}  // namespace ktv
