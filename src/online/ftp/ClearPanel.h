#pragma once
#include <string>

#include "app/Event.h"
#include "ui/kit/SelectSetter.h"
#include "ui/kit/Selectable.h"

namespace ktv {

class FocusModel;

// The cache panel: shows how much the download folder holds and empties it.
class ClearPanel {
public:
    static constexpr const char* kSizeFormatBefore = "您的緩存共：<#ffa433>";
    static constexpr const char* kSizeFormatAfter = "</color> MB";
    static constexpr const char* kClearedToast = "緩存清除完成!";

    explicit ClearPanel(FocusModel& focus);
    ClearPanel(const ClearPanel&) = delete;
    ClearPanel& operator=(const ClearPanel&) = delete;

    std::string sizeShowText;
    Selectable cleanBtn;
    Event<> cleanBtnOnClick;  // the button's press (OK or a tap)
    SelectSetter setter;

    void Start();
    void OnEnable();
    void OnDisable();
    // The size text from the folder as it is now.
    void SetSizeText();
    // Refreshes the text and tells the user the cache is gone.
    void OnFileDeleted();

    static std::string SizeText(const std::string& megabytes);

private:
    Event<>::Id m_click = 0;
};

}  // namespace ktv
