#pragma once
#include <cstdint>
#include <functional>

namespace ktv {

class FocusModel;
class Selectable;

// A rectangle as the scroll views' arithmetic sees it: anchored x, width, and its parent.
struct RectTransform {
    float x = 0;
    float width = 0;
    const RectTransform* parent = nullptr;
};

// Keeps the focused control of a horizontal scroll view in sight: when the focus moves to a
// control inside the content, the content scrolls just enough to show it; a focus outside
// the content moves nothing. The content's y never changes.
class ScrollRectPosition {
public:
    // rectOf: the rectangle a control is drawn in, or null when it has none.
    ScrollRectPosition(FocusModel& focus, RectTransform& scrollRectTransform, RectTransform& contentPanel,
                       std::function<const RectTransform*(const Selectable&)> rectOf);
    void Update();  // once per frame

    RectTransform& scrollRectTransform;
    RectTransform& contentPanel;

private:
    FocusModel& m_focus;
    std::function<const RectTransform*(const Selectable&)> m_rectOf;
    uint64_t lastSelected = 0;
};

}  // namespace ktv
