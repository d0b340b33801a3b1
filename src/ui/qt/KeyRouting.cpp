/*
 * Folds several Qt key codes into one core key with a stateless switch; ViewBridge maps presses
 * and releases through it, so both name the same Key.
 */
#include "ui/qt/KeyRouting.h"

#include <Qt>

namespace ktv {

Key KeyFromQt(int qtKey) {
    switch (qtKey) {
        case Qt::Key_Up: return Key::Up;
        case Qt::Key_Down: return Key::Down;
        case Qt::Key_Left: return Key::Left;
        case Qt::Key_Right: return Key::Right;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Select: return Key::Ok;
        case Qt::Key_Escape:
        case Qt::Key_Backspace:
        case Qt::Key_Back: return Key::Escape;
        default: return Key::Other;
    }
}

}  // namespace ktv
