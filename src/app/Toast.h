#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "app/Event.h"

namespace ktv {

// The system toast as the screens draw it: black style, 2 s, a new toast replaces the old.
class ToastModel {
public:
    static constexpr double kDuration = 2.0;
    static constexpr size_t kMaxUnits = 300;  // UTF-16 code units

    void Show(std::string_view text);
    void Update(double dt);  // counts the display time down

    bool Visible() const { return m_visible; }
    const std::string& Text() const { return m_text; }
    double Remaining() const { return m_remaining; }
    uint64_t ShownCount() const { return m_shown; }  // toasts shown so far, for views and tests
    // Each toast as it is shown (clipped): a view draws from the state, the headless node reports every one.
    Event<const std::string&> OnShown;

    // Texts over 300 UTF-16 code units are cut to 300 and "..." is appended; a character
    // outside the BMP counts two and is never split.
    static std::string Clip(std::string_view text);

private:
    std::string m_text;
    double m_remaining = 0;
    bool m_visible = false;
    uint64_t m_shown = 0;
};

}  // namespace ktv
