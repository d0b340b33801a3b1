#pragma once
#include <mpv/client.h>
#include <mpv/render_gl.h>

#include <memory>
#include <string>

namespace ktv {

// The libmpv functions the player calls, resolved from the library when the first player
// starts rather than linked. libmpv brings its whole codec and output tree (over 200 shared
// libraries), and a program that links it spends about 100 ms in the dynamic loader before
// main, whether it ever plays or not; most runs of the tools and tests never do.
//
// A program that links libmpv itself (the box's video item uses the render API) is served
// the copy already loaded, so both sides talk to the same library.
#define KTV_MPV_FUNCTIONS(X)                                                                                    \
    X(mpv_client_api_version)                                                                                  \
    X(mpv_error_string)                                                                                        \
    X(mpv_create)                                                                                              \
    X(mpv_initialize)                                                                                          \
    X(mpv_terminate_destroy)                                                                                   \
    X(mpv_set_option_string)                                                                                   \
    X(mpv_request_log_messages)                                                                                \
    X(mpv_command)                                                                                             \
    X(mpv_command_ret)                                                                                         \
    X(mpv_free_node_contents)                                                                                  \
    X(mpv_get_property)                                                                                        \
    X(mpv_set_property)                                                                                        \
    X(mpv_set_property_string)                                                                                 \
    X(mpv_observe_property)                                                                                    \
    X(mpv_unobserve_property)                                                                                  \
    X(mpv_wait_event)                                                                                          \
    X(mpv_set_wakeup_callback)                                                                                 \
    X(mpv_render_context_create)                                                                               \
    X(mpv_render_context_set_update_callback)                                                                  \
    X(mpv_render_context_render)                                                                               \
    X(mpv_render_context_free)

struct MpvApi {
#define KTV_MPV_POINTER(name) decltype(&::name) name = nullptr;
    KTV_MPV_FUNCTIONS(KTV_MPV_POINTER)
#undef KTV_MPV_POINTER

    // The process's libmpv, opened on the first call: $KTV_LIBMPV when set, else the library
    // of the client API these headers declare (libmpv.so.2). Null when it cannot be opened,
    // lacks a function or is of another major API version, with the reason in LoadError().
    // Safe from any thread.
    static const MpvApi* Get();
    static const std::string& LoadError();

    // Opens one library file and resolves every function; null with the reason in `error`.
    // A library once opened stays loaded: mpv's threads may outlive any one player.
    static std::unique_ptr<MpvApi> Open(const std::string& file, std::string& error);
};

// One libmpv player instance, destroyed (mpv_terminate_destroy) when its last owner lets go.
//
// It is shared so a view can draw the same player: the Qt Quick video item takes
// MpvVideoPlayer::SharedHandle(), creates its mpv_render_context on it (vo=libmpv) and must
// free that render context before it drops its reference. Because both the player and the
// item hold the handle, the render context is always freed before the handle, whichever of
// the two is torn down first (freeing them the other way round aborts inside libmpv). The
// item never calls libmpv from inside mpv's callbacks, as the player does not either.
class MpvHandle {
public:
    MpvHandle(const MpvApi& api, mpv_handle* handle) : m_api(api), m_handle(handle) {}
    ~MpvHandle();
    MpvHandle(const MpvHandle&) = delete;
    MpvHandle& operator=(const MpvHandle&) = delete;

    mpv_handle* get() const { return m_handle; }
    const MpvApi& api() const { return m_api; }

private:
    const MpvApi& m_api;
    mpv_handle* m_handle;
};

}  // namespace ktv
