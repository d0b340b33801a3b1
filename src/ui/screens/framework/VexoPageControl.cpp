/*
 * Runs a paged carousel: a press stores where the finger went down, the release gives the swipe's
 * direction, and Move decides from contentX whether the page turns. The content then goes to the
 * page's resting place, by tween or at once, and the dots fade when a turn was made. Start must
 * run first, since it sets childWidth and creates the dots.
 */
#include "ui/screens/framework/VexoPageControl.h"

#include <algorithm>

#include "app/Frame.h"
#include "ui/kit/FocusModel.h"
#include "ui/kit/Tween.h"
#include "ui/screens/framework/PanelContext.h"

namespace ktv {

VexoPageControl::VexoPageControl(PanelContext& context, std::string id, float pageWidth, int pages)
    : mainPageWidth(pageWidth), pageCount(pages), m_context(context),
      m_registration(context.focus.views, std::move(id), m_fields) {
    m_fields.Number("page", Page).Number("contentX", contentX).Field("dotAlphas", [this] {
        std::vector<std::string> out;
        for (auto& d : dots) out.push_back(std::to_string(d.alpha));
        return ViewValue(out);
    });
}

void VexoPageControl::Start() {
    if (pageCount <= 0) return;
    childWidth = mainPageWidth * pageCount / pageCount;
    dots.assign(pageCount, Dot{});
    dots[0].alpha = kFocusAlpha;
    m_dotTweens.resize(pageCount);
}

void VexoPageControl::PointerDown(float x) { currPos = x; }

void VexoPageControl::PointerUp(float x) {
    lastPos = x;
    float difference = lastPos - currPos;
    if (difference < 0) Move(true, -1);
    else if (difference > 0) Move(false, -1);
}

void VexoPageControl::Move(bool forward, int mode) {
    if (pageCount <= 0) return;
    float p = contentX;
    bool turn;
    if (forward) {
        // The content rests at minus page times width, so on page 1 with width 100, smoothDistance
        // 0.2 and no mask value, a forward swipe turns at -120 or below.
        turn = mode == 0 || p <= -(MaskSmoothValue + childWidth * (smoothDistance + Page));
        if (turn) Page = std::min(Page + 1, pageCount - 1);
    } else {
        float edge = Page == 0 ? 0.0f : -(MaskSmoothValue + childWidth * (Page - smoothDistance));
        // Going back from that same page turns above -80. Page 0 has its edge at 0, and the clamp
        // keeps it there.
        turn = mode == 1 || p > edge;
        if (turn) Page = std::max(Page - 1, 0);
    }
    float target = Target();
    if (SmoothTurn) {
        m_move = m_context.frame.Start(
            Tween::To(m_context.frame, contentX, target, kTurnSeconds, Ease::Linear, [this](float v) { contentX = v; }),
            "VexoPageControl.Move");
    } else {
        // A tween still running would overwrite contentX after the jump.
        m_move.Stop();
        contentX = target;
    }
    if (turn) UpdateDots();
}

void VexoPageControl::UpdateDots() {
    for (int i = 0; i < int(dots.size()); ++i) {
        float to = i == Page ? kFocusAlpha : kNormalAlpha;
        m_dotTweens[i] = m_context.frame.Start(Tween::To(m_context.frame, dots[i].alpha, to, kTurnSeconds, Ease::Linear,
                                                         [this, i](float v) { dots[i].alpha = v; }),
                                               "VexoPageControl.Dot");
        dots[i].scale = 1;
    }
}

}  // namespace ktv
