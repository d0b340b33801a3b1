/*
 * Stands in for a live camera by handing out stored pictures, one per GetPixels32 call. Play,
 * Pause and Stop only set the playing flag and notify onControl; taking a frame does not consult
 * that flag, so callers check IsPlaying themselves.
 */
#include "remote/qr/CameraFeedSequence.h"

#include <algorithm>

#include "app/Log.h"

namespace ktv {

CameraFeedSequence::CameraFeedSequence(std::vector<QRTexture> frames, bool loop, int width, int height)
    : m_loop(loop), m_width(width), m_height(height) {
    // Dropping null and empty pictures here lets the other methods dereference any entry
    // unchecked.
    for (auto& f : frames)
        if (f && !f->Empty()) m_frames.push_back(std::move(f));
}

std::vector<QRTexture> CameraFeedSequence::LoadFrames(const std::vector<std::string>& paths) {
    std::vector<QRTexture> frames;
    for (const auto& path : paths) {
        std::string error;
        auto image = QRImage::Load(path, &error);
        if (!image) {
            Debug::LogError("Camera picture left out: " + error);
            continue;
        }
        frames.push_back(std::make_shared<const QRImage>(std::move(*image)));
    }
    return frames;
}

void CameraFeedSequence::Play() {
    m_playing = true;
    if (onControl) onControl("play");
}

void CameraFeedSequence::Pause() {
    m_playing = false;
    if (onControl) onControl("pause");
}

void CameraFeedSequence::Stop() {
    m_playing = false;
    m_position = 0;
    if (onControl) onControl("stop");
}

// Reports the first picture's size even if later ones differ; GetPixels32 delivers each at its own
// size.
int CameraFeedSequence::Width() const { return m_frames.empty() ? m_width : m_frames.front()->width; }

int CameraFeedSequence::Height() const { return m_frames.empty() ? m_height : m_frames.front()->height; }

bool CameraFeedSequence::GetPixels32(QRImage& data) {
    if (m_frames.empty()) return false;
    const QRImage& frame = *m_frames[std::min(m_position, m_frames.size() - 1)];
    if (frame.format == QRImage::Format::Rgba) {
        data = frame;
    } else {
        data = frame.ToRgba();
    }
    ++m_taken;
    // With three pictures the position runs 0, 1, 2, then stays at 2, or returns to 0 when
    // looping.
    if (m_position + 1 < m_frames.size()) {
        ++m_position;
    } else if (m_loop) {
        m_position = 0;
    }
    return true;
}

}  // namespace ktv
