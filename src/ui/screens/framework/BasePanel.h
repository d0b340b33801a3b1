#pragma once
#include <string>

#include "app/Event.h"
#include "ui/kit/TweenAnimation.h"
#include "ui/screens/framework/Page.h"
#include "ui/screens/framework/UIType.h"

namespace ktv {

class Selectable;

// Base of the box's overlay panels. OpenOverlay and CloseOverlay carry out the shared
// open/close protocol: the "Open" animation both ways, one cover layer, exactly one entry on
// the back-action stack while open, the panel's input group, and the focus taken on opening
// and given back on closing. A panel's BackButton either closes it (CloseOverlay) or steps
// back inside it, leaving the stack and the cover layers as they are.
class BasePanel : public Page {
public:
    static constexpr double kOpenSeconds = 0.25;

    BasePanel(PanelContext& context, std::string path);
    ~BasePanel() override;

    UiObject& ActivePanel() { return object; }
    const UIType& UI() const { return ui; }

    // Base forms: OnStart raises the panel and runs InitEvent once; OpenPanel activates it.
    virtual void OnStart();
    virtual void OnChange(BasePanel* newPanel);
    virtual void OpenPanel();
    virtual void BackButton();
    // The member panel's show step, run as the main screen opens it over the menu.
    virtual void OnShow() {}
    void Initializa() {}
    void Push(BasePanel*) {}
    void Pop() {}

    bool IsOpen() const { return m_open; }
    double OpenValue() const override { return open.Value(); }

    UIType ui;
    TweenAnimation open;  // the panel's "Open"
    // Fired once when the panel closes; its listeners are removed after (one-shot).
    Event<> OnBackButtonClick;

protected:
    virtual void InitEvent() {}
    // focusFirst: the control to focus once open (else the setter's first one).
    void OpenOverlay(Selectable* focusFirst = nullptr);
    void CloseOverlay();

private:
    bool m_open = false;
};

}  // namespace ktv
