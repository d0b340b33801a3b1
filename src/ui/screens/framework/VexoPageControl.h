#pragma once
#include <string>
#include <vector>

#include "app/Task.h"
#include "ui/kit/ViewFields.h"
#include "ui/kit/ViewRegistry.h"

namespace ktv {

struct PanelContext;

// A swipe carousel of equal pages with a dot per page. A swipe pages on only when it went
// further than smoothDistance of a page; otherwise the content snaps back. FadeLeft goes to
// the next page and FadeRight to the previous one, both stopping at the ends.
class VexoPageControl {
public:
    static constexpr float kFocusAlpha = 1.0f;
    static constexpr float kNormalAlpha = 0.4f;
    static constexpr double kTurnSeconds = 0.1;

    VexoPageControl(PanelContext& context, std::string id, float pageWidth, int pageCount);

    // The first frame's set-up (after the layout): content size, page width, one dot a page.
    void Start();
    void PointerDown(float x);
    void PointerUp(float x);
    // Where the content stands while it is dragged (the view's drag moves it).
    void SetContentX(float x) { contentX = x; }
    void FadeLeft() { Move(true, 0); }
    void FadeRight() { Move(false, 1); }

    float smoothDistance = 0.2f;
    float MaskSmoothValue = 0;
    float childWidth = 0;
    float mainPageWidth;
    int pageCount;
    bool SmoothTurn = true;
    int Page = 0;
    float contentX = 0;
    float currPos = 0;
    float lastPos = 0;
    struct Dot {
        float scale = 1;
        float alpha = kNormalAlpha;
    };
    std::vector<Dot> dots;

private:
    // mode: 0 FadeLeft, 1 FadeRight, -1 a swipe.
    void Move(bool forward, int mode);
    void UpdateDots();
    float Target() const { return -childWidth * Page - MaskSmoothValue; }

    PanelContext& m_context;
    TaskHandle m_move;
    std::vector<TaskHandle> m_dotTweens;
    ViewFields m_fields;
    ViewRegistration m_registration;
};

}  // namespace ktv
