/*
 * Gives a screen object its open and close steps and publishes its state under its id. Activate
 * remembers the focused control, shows and raises the page, reports the opening and focuses
 * inside; Deactivate hides it, reports the closing and returns the focus. Both do nothing when the
 * page is already in the wanted state.
 */
#include "ui/screens/framework/Page.h"

#include "ui/kit/FocusModel.h"
#include "ui/screens/framework/PanelContext.h"

namespace ktv {

namespace {
ViewFields Describe(const Page& page) {
    ViewFields f;
    // A page that is no longer active stays visible while its animation value is above 0, so a
    // closing panel is still drawn as it fades out.
    f.Field("visible", [&page] { return ViewValue(page.object.active || page.OpenValue() > 0); })
        .Field("open", [&page] { return ViewValue(page.OpenValue()); })
        .Field("order", [&page] { return ViewValue(page.order); })
        .Field("interactable", [&page] { return ViewValue(page.group.TakesInput()); });
    return f;
}
}  // namespace

// Describe stores just a reference to this page, so the fields it reads may be set later and an
// overridden OpenValue is used. m_id is declared before m_registration, so id is copied before it
// is moved from.
Page::Page(PanelContext& context, std::string id)
    : setter(context.focus), m_context(context), m_fields(Describe(*this)), m_id(id),
      m_registration(context.focus.views, std::move(id), m_fields) {}

Page::~Page() = default;

void Page::Activate() {
    if (object.active) return;
    if (!setter.backSelectObject()) setter.SetBackSelect(m_context.focus.CurrentSelected());
    object.SetActive(true);
    MoveToTop();
    m_context.OnPanel.Invoke(m_id, true);
    setter.OnOpen();
}

void Page::Deactivate() {
    if (!object.active) return;
    object.SetActive(false);
    m_context.OnPanel.Invoke(m_id, false);
    setter.OnBack();
    setter.SetBackSelect(nullptr);  // the next opener (or the focus then) decides again
}

// The counter is shared through the context and grows with each raise: at 4, this page gets 5 and
// lies above those raised earlier.
void Page::MoveToTop() { order = ++m_context.zCounter; }

}  // namespace ktv
