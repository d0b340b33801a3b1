/*
 * Shows the size of the download folder as text and empties that folder on a press, which runs
 * from the button through cleanBtnOnClick to the deletion and back into a fresh size text.
 */
#include "online/ftp/ClearPanel.h"

#include "app/RunContext.h"
#include "online/ftp/FTPDownloader.h"

namespace ktv {

ClearPanel::ClearPanel(FocusModel& focus) : cleanBtn(focus, "cache/clean"), setter(focus) {
    cleanBtn.OnSubmit.Add([this] { cleanBtnOnClick.Invoke(); });
}

void ClearPanel::Start() {
    // A repeated Start keeps the first subscription, so one press starts one deletion.
    if (m_click) return;
    m_click = cleanBtnOnClick.Add([this] { FTPDownloader::DeleteDownloadFile([this] { SetSizeText(); }); });
}

void ClearPanel::OnEnable() {
    SetSizeText();
    setter.OnOpen();
}

void ClearPanel::OnDisable() { setter.OnBack(); }

std::string ClearPanel::SizeText(const std::string& megabytes) {
    return std::string(kSizeFormatBefore) + megabytes + kSizeFormatAfter;
}

void ClearPanel::SetSizeText() { sizeShowText = SizeText(FTPDownloader::GetFolderSizeToShow()); }

void ClearPanel::OnFileDeleted() {
    SetSizeText();
    RunContext::Current().toast.Show(kClearedToast);
}

}  // namespace ktv
