#pragma once

struct mpv_handle;

namespace ktv {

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
    explicit MpvHandle(mpv_handle* handle) : m_handle(handle) {}
    ~MpvHandle();
    MpvHandle(const MpvHandle&) = delete;
    MpvHandle& operator=(const MpvHandle&) = delete;

    mpv_handle* get() const { return m_handle; }

private:
    mpv_handle* m_handle;
};

}  // namespace ktv
