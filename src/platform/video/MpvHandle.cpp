/*
 * Opens libmpv at run time and fills a table of its function pointers, once per process, then
 * lends that table to the players. A library is accepted only if every listed function resolves
 * and its major API version matches the headers; otherwise it is closed and the reason kept as
 * text. The handle's destructor calls through the same table, so the table must outlive the
 * handles.
 */
#include "platform/video/MpvHandle.h"

#include <dlfcn.h>

#include <cstdlib>

namespace ktv {

namespace {

struct Loaded {
    std::unique_ptr<MpvApi> api;
    std::string error;
};

const Loaded& Library() {
    static const Loaded loaded = [] {
        Loaded l;
        const char* file = std::getenv("KTV_LIBMPV");
        // The upper 16 bits hold the major version, the lower 16 the minor: 0x20003 >> 16 is 2,
        // giving "libmpv.so.2".
        l.api = MpvApi::Open(file && *file ? file : "libmpv.so." + std::to_string(MPV_CLIENT_API_VERSION >> 16),
                             l.error);
        return l;
    }();
    return loaded;
}

}  // namespace

const MpvApi* MpvApi::Get() { return Library().api.get(); }

const std::string& MpvApi::LoadError() { return Library().error; }

std::unique_ptr<MpvApi> MpvApi::Open(const std::string& file, std::string& error) {
    void* library = dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        error = why ? why : file + ": cannot be opened";
        return nullptr;
    }
    auto api = std::make_unique<MpvApi>();
    const char* missing = nullptr;
// Resolves one function under its own name and remembers only the first one missing, for the error
// text.
#define KTV_MPV_RESOLVE(name)                                                          \
    api->name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));            \
    if (!api->name && !missing) missing = #name;
    KTV_MPV_FUNCTIONS(KTV_MPV_RESOLVE)
#undef KTV_MPV_RESOLVE
    if (missing) {
        error = file + " has no " + missing + " (not libmpv?)";
        dlclose(library);
        return nullptr;
    }
    // The pointers carry this header's signatures, which hold only within one major version.
    const unsigned long version = api->mpv_client_api_version();
    if ((version >> 16) != (MPV_CLIENT_API_VERSION >> 16)) {
        error = file + " has client API " + std::to_string(version >> 16) + "." + std::to_string(version & 0xffff) +
                ", built for " + std::to_string(MPV_CLIENT_API_VERSION >> 16) + ".x";
        dlclose(library);
        return nullptr;
    }
    error.clear();
    return api;
}

MpvHandle::~MpvHandle() {
    if (m_handle) m_api.mpv_terminate_destroy(m_handle);
}

}  // namespace ktv
