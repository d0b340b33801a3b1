#pragma once
#include <cstddef>
#include <string>

namespace ktv {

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
