/*
 * Fetches one QR picture and records what the element should show. LoadPicture builds the address
 * and starts LoadPictureTask on the frame; the task waits for the reply, then sets texture and
 * shows. nImageUrl names the address last asked for, and a reply for another address is dropped.
 */
#include "online/web/QRImageDownloader.h"

#include <algorithm>

#include "app/Log.h"
#include "app/RunContext.h"
#include "online/web/SortItemPicture.h"
#include "online/web/TextureRequestUtility.h"
#include "online/member/WebApiManager.h"

namespace ktv {

void QRImageDownloader::LoadPicture() {
    RunContext& s = RunContext::Current();
    std::string url = (WebApiManager::Instance() ? WebApiManager::Instance()->serverImageUrl
                                                 : WebApiManager::DefaultServerImageUrl(s.settings)) +
                      "QR/" + SortItemPicture::EncodeName(pathUrl);
    // EncodeName has already turned a backslash in pathUrl into "%5C", so this can change only the
    // base address.
    std::replace(url.begin(), url.end(), '\\', '/');
    Debug::Log(url);
    m_load = s.frame.Start(LoadPictureTask(url), "QRImageDownloader.LoadPicture");
}

Task QRImageDownloader::LoadPictureTask(std::string mediaUrl) {
    std::unique_ptr<TextureRequest> request = TextureRequestUtility::GetTexture(mediaUrl);
    nImageUrl = request->Url();
    co_await request->Send();
    if (nImageUrl != request->Url()) co_return;
    if (request->webRequest.GetResult() != WebResult::Success) {
        shows = Shows::Default;
        Debug::LogWarning("QR Image download failed");
        co_return;
    }
    std::string error;
    std::shared_ptr<Texture2D> picture = DownloadHandlerTextureCache::GetContent(*request, &error);
    // An unexpected status gives no picture and no message, hence the separate test for null.
    if (!error.empty()) Debug::LogWarning(error);
    if (!picture) co_return;
    texture = picture;
    if (hasImage) shows = Shows::Picture;
}

}  // namespace ktv
