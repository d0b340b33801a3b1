/*
 * Shares one libcurl multi handle among the transfers of a run and advances them from the frame
 * loop. Add registers an easy handle with its callback, Poll steps the transfers and reports the
 * ended ones, and Remove takes one out early. The easy handles stay the property of their callers;
 * this code only attaches and detaches them.
 */
#include "online/web/WebRequestEngine.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "app/Log.h"
#include "app/RunContext.h"

namespace ktv {

namespace {
// Weak, so the slot empties when the run's frame drops its poller, and the next run gets a new
// engine.
std::weak_ptr<WebRequestEngine>& CurrentEngine() {
    static std::weak_ptr<WebRequestEngine> engine;
    return engine;
}
}  // namespace

std::shared_ptr<WebRequestEngine> WebRequestEngine::Current() {
    auto& slot = CurrentEngine();
    if (auto engine = slot.lock()) return engine;
    auto* services = RunContext::CurrentOrNull();
    if (!services) {
        std::fprintf(stderr, "ktv: a web request was made without a Services run\n");
        std::abort();
    }
    auto engine = std::make_shared<WebRequestEngine>();
    slot = engine;
    // The poller holds the only owning reference: the engine lives exactly as long as the frame.
    services->frame.AddPoller([engine] { engine->Poll(); });
    return engine;
}

WebRequestEngine::WebRequestEngine() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    m_multi = curl_multi_init();
}

WebRequestEngine::~WebRequestEngine() {
    // Transfers still here belong to owners outliving the run; they stay unfinished.
    for (auto& [easy, fn] : m_active) curl_multi_remove_handle(m_multi, easy);
    m_active.clear();
    if (m_multi) curl_multi_cleanup(m_multi);
}

bool WebRequestEngine::Add(CURL* easy, OnDone onDone) {
    if (!m_multi || !easy) return false;
    CURLMcode rc = curl_multi_add_handle(m_multi, easy);
    if (rc != CURLM_OK) {
        Debug::LogWarning(std::string("Web request could not start: ") + curl_multi_strerror(rc));
        return false;
    }
    // Stored only after libcurl accepts the handle, so a refused one leaves no entry behind.
    m_active[easy] = std::move(onDone);
    return true;
}

void WebRequestEngine::Remove(CURL* easy) {
    auto it = m_active.find(easy);
    if (it == m_active.end()) return;
    curl_multi_remove_handle(m_multi, easy);
    m_active.erase(it);
}

void WebRequestEngine::Poll() {
    if (m_active.empty()) return;
    int running = 0;
    curl_multi_perform(m_multi, &running);
    // Results are copied out first, because removing a handle makes its CURLMsg invalid.
    std::vector<std::pair<CURL*, CURLcode>> finished;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
        if (msg->msg == CURLMSG_DONE) finished.emplace_back(msg->easy_handle, msg->data.result);
    }
    for (auto [easy, code] : finished) {
        auto it = m_active.find(easy);
        // A callback run earlier in this loop may have removed this handle.
        if (it == m_active.end()) continue;
        OnDone fn = std::move(it->second);
        m_active.erase(it);
        // Entry and handle are both out before the callback runs, so it may free the handle or add
        // new transfers.
        curl_multi_remove_handle(m_multi, easy);
        if (fn) fn(code);
    }
}

void WebRequestEngine::WaitForActivity(int timeoutMs) {
    if (!m_multi) return;
    int fds = 0;
    curl_multi_poll(m_multi, nullptr, 0, timeoutMs, &fds);
}

}  // namespace ktv
