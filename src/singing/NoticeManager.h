#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/Event.h"
#include "app/Task.h"
#include "ui/kit/UiState.h"
#include "singing/NoticeMessage.h"

namespace ktv {

class Frame;
class TextMeasurer;
class WebApiLink;

// The marquee of the singing screen: what plays now and what comes next, interleaved with the
// operator's advertising lines, scrolling right to left across a strip. Song passes move at
// 100 units per second, advertising passes at 200.
class NoticeManager {
public:
    struct Vector3 {
        float x = 0;
        float y = 0;
        float z = 0;
    };
    // The moving text label as the view draws it (clipped by the strip).
    struct TextLabel {
        std::string text;
        Vector3 localPosition;
    };

    static constexpr float kSongSpeed = 100;
    static constexpr float kAdvertiseSpeed = 200;

    // Null measurer: widths are estimated from the characters until a view measures them.
    explicit NoticeManager(Frame& frame, std::shared_ptr<TextMeasurer> measurer = nullptr);
    ~NoticeManager();
    NoticeManager(const NoticeManager&) = delete;
    NoticeManager& operator=(const NoticeManager&) = delete;

    static NoticeManager* Instance();

    // Takes the label's position and the strip's edge, follows the queue, asks for the
    // advertising lines. The strip's width and the label's position are set before.
    void Start();
    void UpdateShowSongData();
    void StartScrolling() { UpdateShowSongData(); }
    void AddMessage(const std::string& msg, const std::string& bMsg);
    void LoadAdvertiseMessage(const std::vector<std::string>& lines);

    std::string SongText() const { return frontText + backText; }
    int TurnCount() const { return m_turn; }      // passes begun by the running sequence
    const NoticeMessage& SongPass() const { return m_songPass; }
    bool Running() const { return m_scrolling.Running(); }

    static constexpr const char* kNowPlaying = "當前播放歌曲-";
    static constexpr const char* kComma = "，";
    static constexpr const char* kNext = "下一首-";
    static constexpr const char* kLastSong = "這是最後一首歌!";

    TextLabel m_TxtMsg;
    float messageMaskWidth = 1920;  // the visible strip
    UiObject backImage{false};
    Vector3 pos;
    float maskLeftX = 0;
    std::string frontText;
    std::string backText;
    bool startScrolling = false;
    bool isScrolling = false;
    std::vector<NoticeMessage> Advertises;
    WebApiLink* webApi = nullptr;  // set by the composition root; null: no advertising lines
    std::shared_ptr<TextMeasurer> measurer;

private:
    Task Scrolling();
    float Measure(const std::string& text);
    void Play(const NoticeMessage& pass);
    static bool SongPlaying();

    Frame& m_frame;
    TaskHandle m_scrolling;
    TaskHandle m_passTween;            // the running sequence's pass
    std::vector<TaskHandle> m_tweens;  // passes of restarted sequences, left to run out
    NoticeMessage m_songPass;
    int m_turn = 0;
    uint64_t m_listAdjust = 0;
};

}  // namespace ktv
