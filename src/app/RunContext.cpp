/*
 * Publishes the one live RunContext through an atomic pointer, which the constructor claims and
 * the destructor clears.
 */
#include "app/RunContext.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace ktv {

namespace {
std::atomic<RunContext*> g_current{nullptr};
}

RunContext::RunContext(Settings s, Paths p) : settings(std::move(s)), paths(std::move(p)) {
    RunContext* expected = nullptr;
    // Check and claim are one atomic step, so two threads cannot both succeed.
    if (!g_current.compare_exchange_strong(expected, this)) {
        std::fprintf(stderr, "ktv: a second run context was created\n");
        std::abort();
    }
}

// Runs before the members are destroyed, so anything they log while going reaches the fallback
// logger.
RunContext::~RunContext() { g_current.store(nullptr); }

RunContext* RunContext::CurrentOrNull() { return g_current.load(); }

RunContext& RunContext::Current() {
    RunContext* s = g_current.load();
    if (!s) {
        std::fprintf(stderr, "ktv: no run context exists\n");
        std::abort();
    }
    return *s;
}

}  // namespace ktv
