/*
 * Publishes the toast's state as fields read on demand and derives the opacity from the remaining
 * time, with no timer of its own.
 */
#include "ui/kit/ToastView.h"

#include <algorithm>

namespace ktv {

namespace {
ViewFields Describe(ToastModel& toast, const ToastView& view) {
    ViewFields f;
    f.Field("visible", [&toast] { return ViewValue(toast.Visible()); })
        .Field("text", [&toast] { return ViewValue(toast.Text()); })
        .Field("opacity", [&view] { return ViewValue(view.Opacity()); })
        .Field("serial", [&toast] { return ViewValue(int64_t(toast.ShownCount())); });
    return f;
}
}  // namespace

ToastView::ToastView(ToastModel& toast, ViewRegistry& views)
    : m_toast(toast), m_fields(Describe(toast, *this)), m_registration(views, "toast", m_fields) {}

double ToastView::Opacity() const {
    if (!m_toast.Visible()) return 0;
    double shown = ToastModel::kDuration - m_toast.Remaining();
    double left = m_toast.Remaining();
    // The nearer end sets the fade: 0.15 s after the start or before the end gives 0.15 / 0.3 =
    // 0.5, and from 0.3 s off both ends it clamps to 1.
    return std::clamp(std::min(shown, left) / kFade, 0.0, 1.0);
}

}  // namespace ktv
