#pragma once
#include <cstdint>
#include <string>

#include "ui/kit/SelectSetter.h"
#include "ui/kit/UiState.h"
#include "ui/kit/ViewFields.h"
#include "ui/kit/ViewRegistry.h"

namespace ktv {

struct PanelContext;

// A screen object that opens and closes as a whole: a plain page of the main screen (the
// settings page, the key-pad test page) or, through BasePanel, an overlay panel. A plain page
// focuses its first control when it becomes active and gives the focus back when it is
// deactivated, through its own SelectSetter. Its view fields (at its id): visible, open
// (0..1, the show animation's value; 1 or 0 for a page without one) and order (drawing order).
class Page {
public:
    Page(PanelContext& context, std::string id);
    virtual ~Page();
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    const std::string& id() const { return m_id; }
    // Plain pages: activate and focus the first control; deactivate and restore the focus.
    virtual void Activate();
    virtual void Deactivate();
    bool IsActive() const { return object.active; }
    // Drawn above every object raised before it.
    void MoveToTop();
    virtual double OpenValue() const { return object.active ? 1.0 : 0.0; }

    UiObject object{false};
    UiGroup group;  // the page's input group
    SelectSetter setter;
    int64_t order = 0;

protected:
    PanelContext& m_context;
    ViewFields m_fields;

private:
    std::string m_id;
    ViewRegistration m_registration;
};

}  // namespace ktv
