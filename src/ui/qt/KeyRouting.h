#pragma once
#include <optional>

#include "app/Input.h"

namespace ktv {

// The box's keys as the core knows them: the arrows, Return/Enter as OK, and Escape,
// Backspace and the TV remote's Back as Back (Key::Escape, read by the controller's back
// handling). Every other key is Key::Other (any key counts as activity).
Key KeyFromQt(int qtKey);

}  // namespace ktv
