#pragma once
#include <curl/curl.h>

#include <functional>
#include <map>
#include <memory>

namespace ktv {

// The run's libcurl multi handle. A frame poller drives it without blocking, so the
// transfers of every WebRequestTransfer advance on the main thread and a request's task
// resumes in the frame its transfer ends. One engine per Services run: the frame owns it,
// so it ends with the run.
class WebRequestEngine {
public:
    using OnDone = std::function<void(CURLcode)>;

    // The current run's engine, made on first use. Needs a current Services.
    static std::shared_ptr<WebRequestEngine> Current();

    WebRequestEngine();
    ~WebRequestEngine();
    WebRequestEngine(const WebRequestEngine&) = delete;
    WebRequestEngine& operator=(const WebRequestEngine&) = delete;

    // Starts a configured easy handle; onDone runs from Poll once it has ended (the handle is
    // out of the multi handle by then). False when the multi handle refuses it.
    bool Add(CURL* easy, OnDone onDone);
    // Takes a handle out before it ends (abort); its onDone is not called.
    void Remove(CURL* easy);
    size_t Pending() const { return m_active.size(); }

    // One non-blocking step of every transfer: the frame poller.
    void Poll();
    // Blocks up to timeoutMs until a transfer has something to do. For hosts with nothing else
    // to do between frames (tools, tests driving frames); the app never calls it.
    void WaitForActivity(int timeoutMs);

private:
    CURLM* m_multi = nullptr;
    std::map<CURL*, OnDone> m_active;
};

}  // namespace ktv
