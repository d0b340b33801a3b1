/*
 * Turns a run of failed accepts into growing pauses, with one log line when pausing begins and one
 * when a success ends it.
 */
#include "remote/net/AcceptBackoff.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace ktv {

bool AcceptBackoff::IsResourceError(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

AcceptBackoff::Decision AcceptBackoff::Failed(int error, const std::string& message, size_t openConnections) {
    ++m_failures;
    Decision d;
    bool resource = IsResourceError(error);
    // A resource error skips the count. Other errors return here 15 times in a row; the 16th goes
    // on to a pause.
    if (!resource && ++m_quickFailures < kQuickFailuresBeforePause) return d;  // at once
    m_quickFailures = 0;
    // Successive pauses last 0.25, 0.5, 1, 2 and 2 seconds, until a success sets the length back
    // to 0.
    m_pause = m_pause <= 0 ? kFirstPause : std::min(kLongestPause, m_pause * 2);
    d.pause = m_pause;
    if (!m_paused) {
        m_paused = true;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", kLongestPause);
        d.logLine = "Accepting a connection failed: " + message + " (" + std::to_string(openConnections) +
                    " connections open); accepting paused, tried again every " + seconds +
                    " s at most, the connections there are still served";
    }
    return d;
}

std::string AcceptBackoff::Succeeded() {
    m_quickFailures = 0;
    m_pause = 0;
    if (!m_paused) {
        // Failures that led to no pause are forgotten, so they do not swell the number in a later
        // line.
        m_failures = 0;
        return {};
    }
    m_paused = false;
    std::string line = "Connections are accepted again, after " + std::to_string(m_failures) + " failed accepts";
    m_failures = 0;
    return line;
}

}  // namespace ktv
