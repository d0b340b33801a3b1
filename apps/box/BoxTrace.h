#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace ktv {

class Services;

// --trace: one JSON line on stdout per focus change (the control's id), per panel or page
// opened and closed, per toast and per log line, as the headless node reports them, so
// support and tests can follow a session without reading pixels. "shown" follows a focus
// change once the window has drawn the frame that shows it (for the key-latency figure).
class BoxTrace {
public:
    static void Emit(const nlohmann::json& line);
    // Focus, toasts and log lines; the screens' panel event is hooked by the caller.
    void Attach(Services& services);
    void FrameSwapped();

private:
    std::string m_unshownFocus;
    bool m_focusPending = false;
};

}  // namespace ktv
