#pragma once
#include <cstddef>
#include <string>

namespace ktv {

// Socket-free guards of the server against a hostile or crowded LAN, driven by frame time.

// Lets at most `burst` lines through in each `period` seconds; counts the rest, so the next
// line let through can say how many were left out.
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

// What the server does after a failed accept. Running out of descriptors or memory pauses
// accepting (the pending connection stays in the listen queue, so re-arming at once would
// fail again at once, for ever): a quarter second first, doubling up to two seconds. Other
// errors (a peer that reset before it was taken) re-arm at once, unless they come in a run.
// One line when a pause begins, one when accepting works again.
class AcceptBackoff {
public:
    static constexpr double kFirstPause = 0.25;
    static constexpr double kLongestPause = 2.0;
    static constexpr int kQuickFailuresBeforePause = 16;

    struct Decision {
        double pause = 0;       // seconds of frame time before the next accept; 0: at once
        std::string logLine;    // to log now, or empty
    };

    static bool IsResourceError(int error);  // EMFILE, ENFILE, ENOBUFS, ENOMEM
    Decision Failed(int error, const std::string& message, size_t openConnections);
    // The line to log when this success ends a pause (or empty).
    std::string Succeeded();
    bool Paused() const { return m_paused; }

private:
    double m_pause = 0;
    int m_quickFailures = 0;
    size_t m_failures = 0;
    bool m_paused = false;
};

}  // namespace ktv
