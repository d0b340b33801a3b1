#pragma once
#include <functional>
#include <string>
#include <vector>

#include "remote/qr/CameraFeed.h"

namespace ktv {

// A camera feed that plays a list of pictures: each frame taken shows the next picture; after
// the last it holds the last one, or starts again when looping. Stop rewinds to the first.
class CameraFeedSequence : public CameraFeed {
public:
    // width and height: the size reported when there are no pictures.
    explicit CameraFeedSequence(std::vector<QRTexture> frames, bool loop = false, int width = 0, int height = 0);

    // Pictures read from files (PNG, JPEG); an unreadable file is logged and left out.
    static std::vector<QRTexture> LoadFrames(const std::vector<std::string>& paths);

    void Play() override;
    void Pause() override;
    void Stop() override;
    bool IsPlaying() const override { return m_playing; }
    int Width() const override;
    int Height() const override;
    bool VideoVerticallyMirrored() const override { return verticallyMirrored; }
    int VideoRotationAngle() const override { return rotationAngle; }
    bool GetPixels32(QRImage& data) override;

    size_t Position() const { return m_position; }  // index of the picture the next frame shows
    size_t FramesTaken() const { return m_taken; }

    bool verticallyMirrored = false;
    int rotationAngle = 0;
    // Told "play", "pause" and "stop" as they happen.
    std::function<void(const std::string&)> onControl;

private:
    std::vector<QRTexture> m_frames;
    bool m_loop;
    int m_width;
    int m_height;
    bool m_playing = false;
    size_t m_position = 0;
    size_t m_taken = 0;
};

}  // namespace ktv
