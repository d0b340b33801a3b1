/*
 * Builds a button and a page for each label, chains the buttons left to right and keeps the active
 * flags in step with the current index. A press reaches OnTabButtonClicked through the button's
 * OnSubmit, the same path that code uses.
 */
#include "ui/kit/TabGroup.h"

#include "ui/kit/FocusModel.h"

namespace ktv {

TabGroup::TabGroup(FocusModel& focus, std::string id, std::vector<std::string> labels) {
    m_pages.resize(labels.size());
    // Sized in full before the loop, because the view fields keep references to each tab's active
    // flag; growing the vector later would move the tabs.
    m_tabs.resize(labels.size());
    for (size_t i = 0; i < labels.size(); ++i) {
        Tab& tab = m_tabs[i];
        std::string tabId = id + "/tab" + std::to_string(i);
        tab.button = std::make_unique<Selectable>(focus, tabId);
        tab.button->label = labels[i];
        tab.button->OnSubmit.Add([this, i] { OnTabButtonClicked(int(i)); });
        tab.active = i == 0;
        m_pages[i].active = i == 0;
        tab.fields.Flag("active", tab.active);
        tab.registration = std::make_unique<ViewRegistration>(focus.views, tabId + "/state", tab.fields);
    }
    // A second pass, since a tab's right neighbour does not exist yet while the first one runs.
    for (size_t i = 0; i < m_tabs.size(); ++i) {
        Selectable* left = i > 0 ? m_tabs[i - 1].button.get() : nullptr;
        Selectable* right = i + 1 < m_tabs.size() ? m_tabs[i + 1].button.get() : nullptr;
        m_tabs[i].button->SetNavigation(Direction::Left, left);
        m_tabs[i].button->SetNavigation(Direction::Right, right);
    }
}

void TabGroup::OnTabButtonClicked(int index) {
    if (index < 0 || index >= int(m_tabs.size()) || index == m_current) return;
    // Listeners run while currentIndex() and the active flags still give the old tab; the new one
    // is only in the argument.
    OnTabChange.Invoke(index);
    m_tabs[m_current].active = false;
    m_pages[m_current].active = false;
    m_current = index;
    m_tabs[m_current].active = true;
    m_pages[m_current].active = true;
}

Selectable* TabGroup::GetTabBtn(int index) {
    if (index < 0 || index >= int(m_tabs.size())) return nullptr;
    return m_tabs[index].button.get();
}

// The buttons hang under the same object as the pages, so they cannot take the focus while it is
// inactive.
void TabGroup::SetParent(const UiObject* parent) {
    for (auto& page : m_pages) page.parent = parent;
    for (auto& tab : m_tabs) tab.button->object.parent = parent;
}

}  // namespace ktv
