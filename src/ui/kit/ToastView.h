#pragma once
#include "app/Toast.h"
#include "ui/kit/ViewFields.h"
#include "ui/kit/ViewRegistry.h"

namespace ktv {

// The toast as the view draws it (id "toast"): its text, whether it shows, and its opacity
// with a 0.3 s fade in and out inside its 2 s.
class ToastView {
public:
    static constexpr double kFade = 0.3;
    ToastView(ToastModel& toast, ViewRegistry& views);
    double Opacity() const;

private:
    ToastModel& m_toast;
    ViewFields m_fields;
    ViewRegistration m_registration;
};

}  // namespace ktv
