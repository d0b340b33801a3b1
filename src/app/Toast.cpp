/*
 * Shows one toast at a time: Show stores the clipped text and restarts the countdown that Update
 * runs to zero.
 */
#include "app/Toast.h"

namespace ktv {

namespace {
// Length in bytes of the UTF-8 sequence starting with lead byte c (1 for a stray byte).
size_t SeqLen(unsigned char c) {
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 1;
}
}  // namespace

std::string ToastModel::Clip(std::string_view text) {
    size_t units = 0;
    size_t i = 0;
    while (i < text.size()) {
        size_t len = SeqLen(static_cast<unsigned char>(text[i]));
        if (i + len > text.size()) len = text.size() - i;
        size_t u = len == 4 ? 2 : 1;
        // Tested before adding, so exactly 300 units pass whole; at 299, a four-byte character
        // would make 301 and is dropped entirely.
        if (units + u > kMaxUnits) return std::string(text.substr(0, i)) + "...";
        units += u;
        i += len;
    }
    return std::string(text);
}

void ToastModel::Show(std::string_view text) {
    m_text = Clip(text);
    m_remaining = kDuration;
    m_visible = true;
    ++m_shown;
    // Invoked last, so handlers already see the new state.
    OnShown.Invoke(m_text);
}

void ToastModel::Update(double dt) {
    if (!m_visible) return;
    m_remaining -= dt;
    if (m_remaining <= 0) {
        // A long frame can overshoot; Remaining never reads negative.
        m_remaining = 0;
        m_visible = false;
    }
}

}  // namespace ktv
