#include "ui/kit/SelectSetter.h"

#include "ui/kit/FocusModel.h"
#include "ui/kit/Selectable.h"

namespace ktv {

namespace {
// A control of this focus model by serial; 0 for none or one of another model.
uint64_t SerialIn(const FocusModel& focus, Selectable* obj) {
    return obj && focus.Find(obj->Serial()) == obj ? obj->Serial() : 0;
}
}  // namespace

void SelectSetter::SetFirstSelect(Selectable* obj) { m_first = SerialIn(m_focus, obj); }

void SelectSetter::SetBackSelect(Selectable* obj) { m_back = SerialIn(m_focus, obj); }

void SelectSetter::OnOpen() {
    if (Selectable* s = firstSelectObject()) s->Select();
}

void SelectSetter::OnBack() {
    if (Selectable* s = backSelectObject()) s->Select();
}

Selectable* SelectSetter::firstSelectObject() const { return m_focus.Find(m_first); }

Selectable* SelectSetter::backSelectObject() const { return m_focus.Find(m_back); }

}  // namespace ktv
