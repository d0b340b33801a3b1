/*
 * Writes events as JSON lines to stdout, one at a time under a shared lock. A focus change is
 * written at once and its id kept. The next FrameSwapped writes that id as "shown"; of several
 * changes between two swaps, only the last gets such a line.
 */
#include "BoxTrace.h"

#include <cstdio>
#include <mutex>

#include "services/Services.h"
#include "ui/kit/Selectable.h"

namespace ktv {

namespace {
std::mutex g_out;
}

void BoxTrace::Emit(const nlohmann::json& line) {
    std::lock_guard lock(g_out);  // log lines may come from the catalogue reader's thread
    // With replace, bytes that are not valid UTF-8 become U+FFFD; the default handler would throw.
    std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void BoxTrace::Attach(Services& s) {
    s.log.SetSink([](const LogRecord& r) { Emit({{"event", "log"}, {"level", LogLevelName(r.level)}, {"text", r.text}}); });
    s.toast.OnShown.Add([](const std::string& text) { Emit({{"event", "toast"}, {"text", text}}); });
    s.focus.OnSelectionChanged.Add([this](Selectable* now) {
        m_unshownFocus = now ? now->id() : "";
        m_focusPending = true;
        Emit({{"event", "focus"}, {"id", m_unshownFocus}});
    });
}

void BoxTrace::FrameSwapped() {
    if (!m_focusPending) return;
    m_focusPending = false;
    Emit({{"event", "shown"}, {"id", m_unshownFocus}});
}

}  // namespace ktv
