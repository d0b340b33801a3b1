#pragma once
#include <cstdint>
#include <string>

#include "app/Event.h"

namespace ktv {

class FocusModel;
class Frame;
class GameManager;

// What every screen of one run shares: the frame its tweens run on, the focus, the
// controller that owns the back-action stack and the cover layers, and the event that
// reports a page or panel opening (true) or closing (false) by its id, for traces.
struct PanelContext {
    Frame& frame;
    FocusModel& focus;
    GameManager& game;
    Event<const std::string&, bool> OnPanel;
    int64_t zCounter = 0;  // "drawn on top": the last object raised gets the highest order
};

}  // namespace ktv
