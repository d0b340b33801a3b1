/*
 * Keeps the current Services pointer in an atomic that SetCurrentServices replaces; Current aborts
 * while it is null, so code that may run outside a run needs CurrentOrNull.
 */
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "app/Services.h"

namespace ktv {

namespace {
std::atomic<Services*> g_current{nullptr};
}

namespace detail {
void SetCurrentServices(Services* s) { g_current.store(s); }
}  // namespace detail

Services* Services::CurrentOrNull() { return g_current.load(); }

Services& Services::Current() {
    Services* s = g_current.load();
    if (!s) {
        std::fprintf(stderr, "ktv: no Services object exists\n");
        std::abort();
    }
    return *s;
}

}  // namespace ktv
