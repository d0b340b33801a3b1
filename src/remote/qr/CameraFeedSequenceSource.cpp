/*
 * Simulates a camera platform from public fields, and records in the journal what is done to the
 * feeds it opens. Each opened feed reports back through a callback that captures this source,
 * which is why the destructor has to detach them all.
 */
#include "remote/qr/CameraFeedSequenceSource.h"

#include <algorithm>

namespace ktv {

CameraFeedSequenceSource::CameraFeedSequenceSource(std::vector<QRTexture> f) : frames(std::move(f)) {}

CameraFeedSequenceSource::~CameraFeedSequenceSource() {
    // A feed may outlive its source (the scanner holds it); it must not report into a dead journal.
    for (auto& feed : opened) feed->onControl = nullptr;
}

std::shared_ptr<CameraFeedSequenceSource> CameraFeedSequenceSource::FromFiles(const std::vector<std::string>& paths) {
    return std::make_shared<CameraFeedSequenceSource>(CameraFeedSequence::LoadFrames(paths));
}

// With no preset answer, a copy of the result is kept in m_pending until AnswerAuthorization sets
// it.
AsyncResult<bool> CameraFeedSequenceSource::RequestUserAuthorization() {
    ++authorizationRequests;
    AsyncResult<bool> answer;
    if (authorizationAnswer) {
        answer.Set(*authorizationAnswer);
    } else {
        m_pending.push_back(answer);
    }
    return answer;
}

void CameraFeedSequenceSource::AnswerAuthorization(bool granted) {
    for (auto& pending : m_pending) pending.Set(granted);
    m_pending.clear();
}

bool CameraFeedSequenceSource::HasUserAuthorizedPermission(const std::string& permission) {
    return permission == kCameraPermission && cameraPermission;
}

// Only counts the request; cameraPermission stays as the owner set it.
void CameraFeedSequenceSource::RequestUserPermission(const std::string& permission) {
    if (permission == kCameraPermission) ++permissionRequests;
}

std::shared_ptr<CameraFeed> CameraFeedSequenceSource::Open(const std::string& device, int width, int height, int fps) {
    if (std::find(devices.begin(), devices.end(), device) == devices.end()) {
        journal.push_back("open failed " + device);
        return nullptr;
    }
    // The feed gets its own copy of the picture list, so later changes to frames or loop affect
    // only feeds opened afterwards.
    auto feed = std::make_shared<CameraFeedSequence>(frames, loop, width, height);
    opened.push_back(feed);
    // Taken after the push, so the first feed is number 1. The callback holds this text by value,
    // which keeps later "play 1" or "stop 1" entries tied to the right feed.
    const std::string n = std::to_string(opened.size());
    journal.push_back("open " + n + " " + device + " " + std::to_string(width) + "x" + std::to_string(height) +
                      "@" + std::to_string(fps));
    feed->onControl = [this, n](const std::string& what) { journal.push_back(what + " " + n); };
    return feed;
}

}  // namespace ktv
