/*
 * Holds the focus as serial numbers and looks them up in a map of live controls on use, so the
 * serial of a destroyed control resolves to null. The per-frame router turns arrow presses into
 * moves along the focused control's links, and OK into a press. Moves and direct selection share
 * SetSelected, which clears the selection for another model's control and refuses an unfocusable
 * one.
 */
#include "ui/kit/FocusModel.h"

#include <atomic>

#include "app/Input.h"
#include "ui/kit/Selectable.h"

namespace ktv {

bool FocusModel::SetSelected(Selectable* selectable) {
    uint64_t serial = selectable ? selectable->Serial() : 0;
    if (serial && Find(serial) != selectable) serial = 0, selectable = nullptr;  // another model's: clears
    if (selectable && !selectable->CanFocus()) return false;
    // Selecting the current control again, or clearing an empty selection, succeeds without an
    // event or a count.
    if (serial == m_current) return true;
    m_current = serial;
    if (serial) m_last = serial;
    Changed();
    return true;
}

void FocusModel::Changed() {
    ++m_changes;
    OnSelectionChanged.Invoke(CurrentSelected());
}

void FocusModel::Update(const Input& input) {
    m_beforeRouting = m_current;
    if (!m_modal || !m_modal()) {
        static constexpr std::pair<Key, Direction> kArrows[] = {
            {Key::Up, Direction::Up}, {Key::Down, Direction::Down}, {Key::Left, Direction::Left}, {Key::Right, Direction::Right}};
        // Each pressed arrow starts from where the previous one left the focus, so Up and Right in
        // one frame make two moves.
        for (auto [key, direction] : kArrows)
            if (input.GetKeyDown(key)) Move(direction);
    }
    // Outside the modal check: OK still presses the focused control while the arrows are left to
    // the modal handler.
    if (input.GetKeyDown(Key::Ok)) Submit();
}

bool FocusModel::Move(Direction d) {
    Selectable* current = CurrentSelected();
    if (!current) return false;
    Selectable* next = current->Neighbour(d);
    if (!next || !next->CanFocus()) return false;
    return SetSelected(next);
}

bool FocusModel::Submit() {
    Selectable* current = CurrentSelected();
    return current && current->Submit();
}

Selectable* FocusModel::Find(uint64_t serial) const {
    if (serial == 0) return nullptr;
    auto it = m_live.find(serial);
    return it == m_live.end() ? nullptr : it->second;
}

uint64_t FocusModel::Register(Selectable* selectable) {
    // Unique across focus models too, so a serial never names a control of another one.
    static std::atomic<uint64_t> next{0};
    // The first serial is 1, which leaves 0 free to mean "no control".
    uint64_t serial = ++next;
    m_live.emplace(serial, selectable);
    return serial;
}

void FocusModel::Unregister(uint64_t serial) {
    // Erased before Changed() runs, so listeners can no longer reach the dying control through
    // Find.
    m_live.erase(serial);
    if (m_last == serial) m_last = 0;
    if (m_current == serial) {
        m_current = 0;
        Changed();
    }
}

}  // namespace ktv
