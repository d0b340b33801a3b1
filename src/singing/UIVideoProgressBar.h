#pragma once
#include <optional>

#include "ui/kit/Selectable.h"

namespace ktv {

class FocusModel;
class Frame;
class SingPanelManager;
class VideoPlayer;

// The singing screen's progress bar: shows the playback position and seeks with the arrow
// keys (while focused) or the pointer. Networked, seeks go to the host and the box
// publishes its position.
class UIVideoProgressBar {
public:
    static constexpr float kKeyStep = 0.01f;

    UIVideoProgressBar(Frame& frame, FocusModel& focus, SingPanelManager& singPanel, VideoPlayer& player);

    // The per-frame step (while the singing screen is active).
    void Update();
    // Pointer down or drag: the local x of the pointer (none when it could not be converted)
    // on a bar whose left edge and width are given in the same units.
    void OnPointer(std::optional<float> localX, float leftEdge, float width);
    void TrySkip(float pct);
    void SkipToPercent(float pct);
    // A seek fraction that came from a remote through the host.
    void SetProgressFromClient(float pct) { SkipToPercent(pct); }

    float fill = 0;  // the filled part of the bar, 0..1
    Selectable selectable;

private:
    Frame& m_frame;
    SingPanelManager& m_singPanel;
    VideoPlayer& m_player;
};

}  // namespace ktv
