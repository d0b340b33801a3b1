#pragma once
#include <cstdint>
#include <functional>
#include <unordered_map>

#include "app/Event.h"
#include "ui/kit/ViewRegistry.h"

namespace ktv {

class Input;
class Selectable;
enum class Direction;

// Which control has the input focus, and the remote's arrows and OK acting on it. One control
// at most is selected; the last selected one is kept when the selection is cleared, since
// panels hand the focus back to it. Controls are known by serial number, so a control that
// has been destroyed is never focused again. The remote's Back key is not routed here: the
// controller's per-frame back handling reads it.
class FocusModel {
public:
    Selectable* CurrentSelected() const { return Find(m_current); }
    // The control selected most recently (it may be the current one).
    Selectable* LastSelected() const { return Find(m_last); }
    // Null clears the current selection and keeps the last one. A control that cannot take
    // the focus now (hidden, not interactable, its group takes no input) is refused: false.
    bool SetSelected(Selectable* selectable);
    // Counts every change of the current selection, for views that redraw on change.
    uint64_t ChangeCount() const { return m_changes; }
    Event<Selectable*> OnSelectionChanged;  // the new selection, null when cleared

    // The key router, once per frame: the arrows pressed in this frame follow the focused
    // control's links (up, down, left, right), then OK presses it. While the modal handler
    // says it wants the arrows (an open key pad reads them itself), they are left to it.
    void Update(const Input& input);
    bool Move(Direction d);  // false when there is no focus or no focusable neighbour
    bool Submit();           // presses the focused control; false when none can be pressed
    void SetModalHandler(std::function<bool()> wantsArrows) { m_modal = std::move(wantsArrows); }
    // The control that had the focus when this frame's routing began (for per-frame fixes
    // that run after the router).
    Selectable* SelectedBeforeRouting() const { return Find(m_beforeRouting); }

    Selectable* Find(uint64_t serial) const;
    uint64_t Register(Selectable* selectable);
    void Unregister(uint64_t serial);

    ViewRegistry views;  // every control's view fields by id, for the views of this run

private:
    void Changed();

    std::unordered_map<uint64_t, Selectable*> m_live;
    uint64_t m_current = 0;
    uint64_t m_last = 0;
    uint64_t m_changes = 0;
    uint64_t m_beforeRouting = 0;
    std::function<bool()> m_modal;
};

}  // namespace ktv
