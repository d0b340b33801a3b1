/*
 * Limits log lines by counting them in a window that opens with a line, not at fixed times, and
 * carries the number held back into the next window.
 */
#include "remote/net/LogLimiter.h"

namespace ktv {

bool LogLimiter::Allow(double now, size_t* leftOut) {
    if (m_windowStart < 0 || now - m_windowStart >= m_period) {
        m_windowStart = now;
        m_inWindow = 0;
    }
    if (m_inWindow >= m_burst) {
        ++m_leftOut;
        return false;
    }
    ++m_inWindow;
    if (leftOut) *leftOut = m_leftOut;
    m_leftOut = 0;
    return true;
}

std::string LogLimiter::WithLeftOut(std::string text, size_t leftOut) {
    if (leftOut > 0) text += " (" + std::to_string(leftOut) + " similar lines left out)";
    return text;
}

}  // namespace ktv
