#pragma once
#include <string>

#include "app/Event.h"
#include "ui/kit/SelectSetter.h"
#include "ui/kit/TweenAnimation.h"
#include "ui/kit/UiState.h"

namespace ktv {

class BasePanel;
class Page;
struct PanelContext;

// The box's main screen: the main menu, the member panel over a dimmed background, and the
// plain pages it opens in place (settings, problem report, network check, download cache).
class MainPanelManager {
public:
    // myPanel: the member panel (null until it exists: OpenMyPanel then does nothing).
    MainPanelManager(PanelContext& context, BasePanel* myPanel);

    void OpenMyPanel();
    void MainBackButton();
    // A plain page: activated in place, with ClosePanel on the back-action stack; the cover
    // layers are not touched.
    void OpenPanel(Page& panel);
    void ClosePanel();

    std::string userIDText;
    UiObject blackBG{false};
    TweenAnimation blackBGOpen;  // blackBG's "Open"
    BasePanel* myPanel;
    UiObject inputMask{false};
    Event<BasePanel*> OnPressBackBtn;  // created, never fired
    Page* previewPanel = nullptr;
    Page* currentPanel = nullptr;
    UiGroup& centerGroup;  // the main menu's input group (the controller's main panel group)
    UiGroup canvasGroup;   // the member panel's
    SelectSetter* tempSetter = nullptr;
    SelectSetter myPanelSelectSetter;

private:
    PanelContext& m_context;
    bool m_myPanelOpen = false;
};

}  // namespace ktv
