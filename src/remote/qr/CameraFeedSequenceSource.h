#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "remote/qr/CameraFeedSequence.h"
#include "remote/qr/CameraFeedSource.h"

namespace ktv {

// Cameras for tools and tests: every device plays the same list of pictures. The user's
// answer, the platform permission and the device list are plain fields to set.
class CameraFeedSequenceSource : public CameraFeedSource {
public:
    explicit CameraFeedSequenceSource(std::vector<QRTexture> frames = {});
    ~CameraFeedSequenceSource() override;
    CameraFeedSequenceSource(const CameraFeedSequenceSource&) = delete;
    CameraFeedSequenceSource& operator=(const CameraFeedSequenceSource&) = delete;
    // Pictures from files; unreadable ones are logged and left out.
    static std::shared_ptr<CameraFeedSequenceSource> FromFiles(const std::vector<std::string>& paths);

    AsyncResult<bool> RequestUserAuthorization() override;
    bool HasUserAuthorizedPermission(const std::string& permission) override;
    void RequestUserPermission(const std::string& permission) override;
    std::vector<std::string> Devices() override { return devices; }
    std::shared_ptr<CameraFeed> Open(const std::string& device, int width, int height, int fps) override;

    // Answers every authorization request still waiting.
    void AnswerAuthorization(bool granted);

    std::vector<QRTexture> frames;
    bool loop = false;
    std::vector<std::string> devices{"Image sequence"};
    // The user's answer, given at once; nullopt: requests wait for AnswerAuthorization.
    std::optional<bool> authorizationAnswer = true;
    bool cameraPermission = true;
    int authorizationRequests = 0;
    int permissionRequests = 0;

    // What happened to the cameras, in order: "open N DEVICE WxH@FPS", "play N", "pause N",
    // "stop N" (N counts the feeds opened, from 1), "open failed DEVICE".
    std::vector<std::string> journal;
    std::vector<std::shared_ptr<CameraFeedSequence>> opened;

private:
    std::vector<AsyncResult<bool>> m_pending;
};

}  // namespace ktv
