#include "ui/screens/framework/ScrollRectPosition.h"

#include <cmath>

#include "ui/kit/FocusModel.h"
#include "ui/kit/Selectable.h"

namespace ktv {

ScrollRectPosition::ScrollRectPosition(FocusModel& focus, RectTransform& scroll, RectTransform& content,
                                       std::function<const RectTransform*(const Selectable&)> rectOf)
    : scrollRectTransform(scroll), contentPanel(content), m_focus(focus), m_rectOf(std::move(rectOf)) {}

void ScrollRectPosition::Update() {
    Selectable* s = m_focus.CurrentSelected();
    if (!s) return;
    const RectTransform* rect = m_rectOf ? m_rectOf(*s) : nullptr;
    if (!rect || rect->parent != &contentPanel) return;
    if (s->Serial() == lastSelected) return;
    float x = std::fabs(rect->x);
    float r = x + rect->width;
    // The content is scrolled left by -x (its x is 0 or negative): what shows is
    // [-contentX, -contentX + width] of it.
    float shownFrom = -contentPanel.x;
    float w = scrollRectTransform.width;
    if (r > shownFrom + w) contentPanel.x = w - r;
    else if (x < shownFrom) contentPanel.x = -x;
    lastSelected = s->Serial();
}

}  // namespace ktv
