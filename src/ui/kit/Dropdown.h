#pragma once
#include <string>
#include <vector>

#include "app/Event.h"
#include "ui/kit/Selectable.h"
#include "ui/kit/ViewFields.h"
#include "ui/kit/ViewRegistry.h"

namespace ktv {

// A drop-down: pressing it opens the list of options with the current one highlighted; while
// it is open the arrows Up and Down move the highlight (the key router leaves them to it) and
// OK (the router's submit) picks the highlighted option and closes it. Cancel() closes it unchanged (the screen that
// owns it binds that to Back). OnValueChanged fires with the index of a newly picked option.
class Input;

class Dropdown : public Selectable {
public:
    Dropdown(FocusModel& focus, std::string id, std::vector<std::string> options = {});
    ~Dropdown();

    const std::vector<std::string>& options() const { return m_options; }
    void SetOptions(std::vector<std::string> options);  // keeps value() within range
    int value() const { return m_value; }
    void SetValue(int index);  // fires OnValueChanged when it changes
    const std::string& captionText() const { return m_caption; }

    bool expanded() const { return m_expanded; }
    int highlighted() const { return m_highlighted; }
    void Show();
    void Cancel();
    // The open list's step, once per frame (its screen runs it): Up and Down move the highlight.
    void Update(const Input& input);

    Event<int> OnValueChanged;

private:
    void Refresh();

    std::vector<std::string> m_options;
    int m_value = 0;
    int m_highlighted = 0;
    bool m_expanded = false;
    std::string m_caption;
    ViewList m_list;
    ViewListRegistration m_listRegistration;
};

}  // namespace ktv
