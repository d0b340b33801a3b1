#pragma once
#include <string>

#include "app/Task.h"
#include "ui/kit/SelectSetter.h"
#include "ui/kit/ViewFields.h"
#include "ui/kit/ViewRegistry.h"

namespace ktv {

struct PanelContext;

// A pop-up that unfolds sideways: it drops to y 0 and scales x from 0 to 1 to open, and
// folds back and returns to where it stood to close. Closed (isTrue) until first opened.
class PopupPanel {
public:
    static constexpr double kMoveSeconds = 0.01;
    static constexpr double kScaleSeconds = 0.25;

    // origY: its local y at start.
    PopupPanel(PanelContext& context, std::string id, float origY);

    void OnClick();
    void OpenPopUp();
    void ClosePopUp();

    bool isTrue = true;
    std::string yanse;  // its colour (screen data)
    float origPos[2] = {0, 0};
    float y;
    float scaleX = 0;
    int64_t order = 0;
    SelectSetter setter;

private:
    PanelContext& m_context;
    TaskHandle m_tween;
    ViewFields m_fields;
    ViewRegistration m_registration;
};

}  // namespace ktv
