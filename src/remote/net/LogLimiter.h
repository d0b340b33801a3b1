#pragma once
#include <cstddef>
#include <string>

namespace ktv {

// Keeps a line a peer can provoke from flooding the log: at most `burst` lines in each
// `period` seconds (frame time); the rest are counted, so the next line let through can say
// how many were left out.
class LogLimiter {
public:
    LogLimiter(size_t burst, double period) : m_burst(burst), m_period(period) {}

    // True when a line may be written at `now`; then *leftOut (when given) is the number of
    // lines held back since the last one written, and the count starts again.
    bool Allow(double now, size_t* leftOut = nullptr);
    // Appends " (N similar lines left out)" when N > 0.
    static std::string WithLeftOut(std::string text, size_t leftOut);

private:
    size_t m_burst;
    double m_period;
    double m_windowStart = -1;
    size_t m_inWindow = 0;
    size_t m_leftOut = 0;
};

}  // namespace ktv
