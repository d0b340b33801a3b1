#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/Event.h"
#include "ui/kit/Selectable.h"
#include "ui/kit/UiState.h"

namespace ktv {

// N tab buttons over N pages: exactly the current tab's page is active, tab 0 at start.
// Selecting a tab (a press or OnTabButtonClicked) fires OnTabChange with the new index before
// the pages swap; selecting the current tab again does nothing.
class TabGroup {
public:
    TabGroup(FocusModel& focus, std::string id, std::vector<std::string> labels);

    void OnTabButtonClicked(int index);
    int currentIndex() const { return m_current; }
    size_t size() const { return m_tabs.size(); }
    Selectable* GetTabBtn0() { return GetTabBtn(0); }
    Selectable* GetTabBtn(int index);
    const UiObject& Page(int index) const { return m_pages.at(index); }
    // Pages hang under this object (it is the panel's).
    void SetParent(const UiObject* parent);

    Event<int> OnTabChange;

private:
    struct Tab {
        std::unique_ptr<Selectable> button;
        bool active = false;
        ViewFields fields;
        std::unique_ptr<ViewRegistration> registration;
    };
    std::vector<Tab> m_tabs;
    std::vector<UiObject> m_pages;
    int m_current = 0;
};

}  // namespace ktv
