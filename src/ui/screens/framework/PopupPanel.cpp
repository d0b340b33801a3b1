/*
 * Animates a pop-up between folded and unfolded and moves the focus in and out with it. OnClick
 * toggles on isTrue, which is true while closed and flips as soon as a move starts, not when its
 * animation ends.
 */
#include "ui/screens/framework/PopupPanel.h"

#include "app/Frame.h"
#include "ui/kit/FocusModel.h"
#include "ui/kit/Tween.h"
#include "ui/screens/framework/PanelContext.h"

namespace ktv {

PopupPanel::PopupPanel(PanelContext& context, std::string id, float origY)
    : y(origY), setter(context.focus), m_context(context),
      m_registration(context.focus.views, std::move(id), m_fields) {
    // Kept as the place to return to, since y itself is overwritten by the animations.
    origPos[1] = origY;
    m_fields.Flag("closed", isTrue).Number("y", y).Number("scaleX", scaleX).Field("order", [this] {
        return ViewValue(order);
    });
}

void PopupPanel::OnClick() {
    if (isTrue) OpenPopUp();
    else ClosePopUp();
}

void PopupPanel::OpenPopUp() {
    isTrue = false;
    // The steps run in sequence: y reaches 0 in 0.01 s while the width is still folded, then
    // scaleX grows to 1 over 0.25 s.
    m_tween = m_context.frame.Start(
        Tween::Sequence(m_context.frame, {Tween::Step::To(y, 0, kMoveSeconds, Ease::Linear, [this](float v) { y = v; }),
                                          Tween::Step::To(scaleX, 1, kScaleSeconds, Ease::OutQuint,
                                                          [this](float v) { scaleX = v; })}),
        "PopupPanel.Open");
    order = ++m_context.zCounter;
    setter.OnOpen();
}

void PopupPanel::ClosePopUp() {
    // Without this check, closing a closed pop-up would replay the fold and hand the focus back
    // again.
    if (isTrue) return;
    isTrue = true;
    m_tween = m_context.frame.Start(
        Tween::Sequence(m_context.frame,
                        {Tween::Step::To(scaleX, 0, kScaleSeconds, Ease::OutQuint, [this](float v) { scaleX = v; }),
                         Tween::Step::To(0, origPos[1], kMoveSeconds, Ease::Linear, [this](float v) { y = v; })}),
        "PopupPanel.Close");
    setter.OnBack();
}

}  // namespace ktv
