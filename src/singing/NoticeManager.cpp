/*
 * Scrolls the current and next song names across a strip, alternating with advertising lines.
 * Start saves the label's position and subscribes to queue changes; each change reaches
 * UpdateShowSongData, which rebuilds the text and restarts the Scrolling task through AddMessage.
 * Scrolling chooses a pass per turn, Play moves the label with a tween, and the task waits for the
 * pass duration before the next turn. Start must run before advertising lines are loaded, since
 * their positions are computed from pos and maskLeftX.
 */
#include "singing/NoticeManager.h"

#include <algorithm>

#include "app/InstanceSlot.h"
#include "app/Frame.h"
#include "app/Log.h"
#include "app/RunContext.h"
#include "ui/kit/Tween.h"
#include "queue/PlayerDataManager.h"
#include "singing/TextMeasurer.h"
#include "singing/WebApiLink.h"

namespace ktv {

namespace {
// Without a view: a wide (CJK, full-width) character one em, any other half an em.
constexpr float kEstimateEm = 40;

// The UTF-8 lead byte gives each character's length, and three bytes or more count as wide: "AB歌"
// gives 20 + 20 + 40 = 80.
float EstimateWidth(std::string_view text) {
    float width = 0;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        width += len >= 3 ? kEstimateEm : kEstimateEm / 2;
        i += len;
    }
    return width;
}
}  // namespace

NoticeManager::NoticeManager(Frame& frame, std::shared_ptr<TextMeasurer> textMeasurer)
    : measurer(std::move(textMeasurer)), m_frame(frame) {}

NoticeManager::~NoticeManager() {
    if (InstanceSlot<NoticeManager>::current == this) InstanceSlot<NoticeManager>::current = nullptr;
    if (m_listAdjust)
        if (PlayerDataManager* pdm = PlayerDataManager::Instance()) pdm->OnListAdjust.Remove(m_listAdjust);
}

NoticeManager* NoticeManager::Instance() { return InstanceSlot<NoticeManager>::current; }

void NoticeManager::Start() {
    pos = m_TxtMsg.localPosition;
    // Local x of the strip's left edge, taking its centre as 0: a width of 1920 gives -960.
    maskLeftX = -0.5f * messageMaskWidth;
    if (!m_listAdjust) m_listAdjust = PlayerDataManager::Instance()->OnListAdjust.Add([this] { UpdateShowSongData(); });
    if (webApi) {
        webApi->LoadAdvertiseFromServer([this](const std::vector<std::string>& lines) { LoadAdvertiseMessage(lines); });
    } else {
        Debug::LogWarning("No member web API in this build: the marquee runs without advertising lines");
    }
}

bool NoticeManager::SongPlaying() { return !PlayerDataManager::Instance()->GetNowSongName().empty(); }

void NoticeManager::UpdateShowSongData() {
    startScrolling = false;
    isScrolling = false;
    m_scrolling.Stop();
    PlayerDataManager* pdm = PlayerDataManager::Instance();
    std::string title = pdm->GetNowSongName();
    std::string next = pdm->GetNextSongName();
    AddMessage(kNowPlaying + title + kComma, next.empty() ? std::string(kLastSong) : kNext + next);
}

void NoticeManager::AddMessage(const std::string& msg, const std::string& bMsg) {
    frontText = msg;
    backText = bMsg;
    m_scrolling.Stop();
    // A restart does not stop a started tween: the new pass only places the label anew.
    std::erase_if(m_tweens, [](const TaskHandle& h) { return !h.Running(); });
    if (m_passTween.Running()) m_tweens.push_back(std::move(m_passTween));
    m_scrolling = m_frame.Start(Scrolling(), "NoticeManager.Scrolling");
}

// Leaves the measured text on the label, which is why both callers clear it afterwards.
float NoticeManager::Measure(const std::string& text) {
    m_TxtMsg.text = text;
    return measurer ? measurer->PreferredWidth(text) : EstimateWidth(text);
}

void NoticeManager::LoadAdvertiseMessage(const std::vector<std::string>& lines) {
    Advertises.clear();
    for (const std::string& line : lines) {
        NoticeMessage pass;
        pass.message = line;
        pass.txtWidth = Measure(line);
        pass.beginX = pos.x + 0.5f * messageMaskWidth + 0.5f * pass.txtWidth;
        pass.tPosX = maskLeftX - pass.txtWidth;
        pass.duration = (pass.beginX - pass.tPosX) / kAdvertiseSpeed;
        Advertises.push_back(std::move(pass));
    }
    m_TxtMsg.text.clear();
}

void NoticeManager::Play(const NoticeMessage& pass) {
    // The pass before has arrived (the wait equals its duration) but its tween resumes after
    // this task in the frame; ending it here keeps its last step from landing on the new pass.
    m_passTween.Stop();
    m_TxtMsg.text = pass.message;
    m_TxtMsg.localPosition = Vector3{pass.beginX, pos.y, pos.z};
    m_passTween = m_frame.Start(Tween::To(m_frame, pass.beginX, pass.tPosX, pass.duration, Ease::Linear,
                                          [this](float x) { m_TxtMsg.localPosition.x = x; }),
                                "NoticeManager.Pass");
}

Task NoticeManager::Scrolling() {
    startScrolling = true;
    m_turn = 0;
    // A restart stops the earlier task before its own cleanup, so the strip is hidden here when no
    // song remains.
    if (!SongPlaying()) {
        isScrolling = false;
        backImage.SetActive(false);
        co_return;
    }
    m_songPass = NoticeMessage{};
    m_songPass.message = SongText();
    m_songPass.txtWidth = Measure(m_songPass.message);
    // With pos.x 0, a 1920 strip and text 1000 wide, the pass runs from 1000 to -1460: 2460 units,
    // 24.6 s at speed 100.
    m_songPass.beginX = pos.x + m_songPass.txtWidth;
    m_songPass.tPosX = maskLeftX - 0.5f * m_songPass.txtWidth;
    m_songPass.duration = (m_songPass.beginX - m_songPass.tPosX) / kSongSpeed;
    m_TxtMsg.text.clear();
    isScrolling = true;
    while (isScrolling && SongPlaying()) {
        if (!backImage.active) backImage.SetActive(true);
        // With two lines the turns run song, 0, song, 1, song, 0. The list is read afresh each
        // turn, so lines that load late join in, and the pass is a copy, so replacing the list
        // during the wait leaves it intact.
        ++m_turn;
        // Odd turns are the song; even turn 2k is advertising line k-1, round the list.
        NoticeMessage pass = Advertises.empty() || m_turn % 2 == 1
                                 ? m_songPass
                                 : Advertises[static_cast<size_t>((m_turn / 2) - 1) % Advertises.size()];
        Play(pass);
        co_await Seconds{pass.duration};
    }
    co_await NextFrame{};
    m_songPass = NoticeMessage{};
    isScrolling = false;
    backImage.SetActive(false);
}

}  // namespace ktv
