/*
 * Turns the player's time into a 0..1 fill and turns key and pointer input into seek fractions.
 * Input goes through TrySkip, which sends the fraction over the singing link when networked and
 * otherwise calls SkipToPercent. A fraction from SetProgressFromClient goes straight to
 * SkipToPercent, so it is not sent out again.
 */
#include "singing/UIVideoProgressBar.h"

#include <algorithm>

#include "app/Frame.h"
#include "app/Log.h"
#include "platform/video/VideoPlayer.h"
#include "queue/PlayerDataManager.h"
#include "singing/SingNetwork.h"
#include "singing/SingPanelManager.h"

namespace ktv {

UIVideoProgressBar::UIVideoProgressBar(Frame& frame, FocusModel& focus, SingPanelManager& singPanel,
                                       VideoPlayer& player)
    : selectable(focus, "sing/progress"), m_frame(frame), m_singPanel(singPanel), m_player(player) {}

void UIVideoProgressBar::Update() {
    if (!m_player.HasMedia()) {
        fill = m_singPanel.nowVideoProgress;
        return;
    }
    VideoPlayer::TimeRange range = m_player.GetSeekableTimeRange();
    // Measured from the start of the seekable range: start 10, duration 200 and time 60 give 0.25.
    // An empty range gives 0 and avoids dividing by zero.
    float p = range.duration > 0 ? static_cast<float>((m_player.GetCurrentTime() - range.start) / range.duration) : 0.0f;
    if (selectable.IsSelected()) {
        if (m_frame.input.GetKeyDown(Key::Left)) {
            Debug::Log("Left");
            // fill still holds the position of the previous update here, so 0.50 leads to a seek
            // to 0.49.
            TrySkip(std::max(0.0f, fill - kKeyStep));
        }
        if (m_frame.input.GetKeyDown(Key::Right)) {
            Debug::Log("Right");
            TrySkip(std::min(1.0f, fill + kKeyStep));
        }
    }
    fill = std::clamp(p, 0.0f, 1.0f);
    PlayerDataManager* pdm = PlayerDataManager::Instance();
    SingNetwork* net = m_singPanel.Network();
    if (pdm && pdm->IsNetworkConnect() && net && net->HasNetworkPlayer()) net->PublishVideoProgress(fill);
}

void UIVideoProgressBar::OnPointer(std::optional<float> localX, float leftEdge, float width) {
    if (!localX) return;
    float pct = width > 0 ? std::clamp((*localX - leftEdge) / width, 0.0f, 1.0f) : 0.0f;
    TrySkip(pct);
}

void UIVideoProgressBar::TrySkip(float pct) {
    PlayerDataManager* pdm = PlayerDataManager::Instance();
    if (pdm && pdm->IsNetworkConnect()) {
        if (SingNetwork* net = m_singPanel.Network()) {
            net->SetProgressServerRpc(pct);
        } else {
            Debug::LogWarning("TrySkip: networked without a singing link; seek dropped");
        }
        return;
    }
    SkipToPercent(pct);
}

void UIVideoProgressBar::SkipToPercent(float pct) {
    if (!m_player.HasMedia()) return;
    // A live stream has no position to choose, so any fraction jumps to the live point.
    if (m_singPanel.isLive) {
        m_player.SeekToLiveTime();
        return;
    }
    VideoPlayer::TimeRange range = m_player.GetSeekableTimeRange();
    // The reverse of the sum in Update: start 10, duration 200 and fraction 0.25 seek to 60.
    m_player.SeekFast(range.start + range.duration * pct);
}

}  // namespace ktv
