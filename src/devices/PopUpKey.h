#pragma once
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Event.h"
#include "ui/kit/Selectable.h"
#include "ui/kit/UiState.h"
#include "ui/kit/ViewFields.h"
#include "ui/kit/ViewRegistry.h"

namespace ktv {

class FocusModel;
class Input;

// The calls PopUpKey makes upward: the controller's back-action stack.
struct PopUpKeyLink {
    std::function<void(std::function<void()>)> stackBackEvent;
    std::function<void()> popBackEvent;
};

// The four-way key pad: up to four characters arranged up, left, right and down. While it is
// shown it reads the arrows itself (the key router leaves them to it): the first arrow of a
// frame types its character and closes the pad, so one character a frame at most. Back
// closes only the pad (it owns the top of the back-action stack while shown).
class PopUpKey {
public:
    PopUpKey(FocusModel& focus, std::string id);
    ~PopUpKey();

    void SetKey(std::vector<std::string> keyChar);
    void KeyClickWithIndex(int index);
    void ClosePanel();
    void Show();
    bool IsShown() const { return object.active; }
    // Once per frame, after the key router.
    void Update(const Input& input);

    UiObject object{false};
    std::array<UiObject, 4> Keys{};  // up, left, right, down
    std::array<std::unique_ptr<Selectable>, 4> keyButtons;
    std::array<std::string, 4> keysText;
    Selectable CloseButton;
    std::vector<std::string> m_keyChar;
    uint64_t preSelectedObject = 0;  // by serial: the control may go meanwhile
    Event<const std::string&> OnKeyClick;
    PopUpKeyLink links;

private:
    FocusModel& m_focus;
    ViewFields m_fields;
    ViewRegistration m_registration;
};

}  // namespace ktv
