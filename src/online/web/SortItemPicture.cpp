/*
 * Finds the picture address of a category entry and runs its load for one tile. SetData stores the
 * entry and goes to CheckPictureUrl, which shows the default picture at once or starts LoadPicture
 * on the frame. Loads share nImageUrl: each writes its address there before waiting and gives up
 * afterwards if another has replaced it.
 */
#include "online/web/SortItemPicture.h"

#include <algorithm>

#include "app/Log.h"
#include "app/RunContext.h"
#include "online/web/PercentEncoding.h"
#include "online/web/TextureRequestUtility.h"
#include "online/member/WebApiManager.h"

namespace ktv {

std::string SortItemPicture::EncodeName(std::string_view name) { return PercentEncode(name, PercentSets::kUrlEncode); }

std::string SortItemPicture::CdnDirectPath(const Settings& settings) { return "http://" + settings.cdnHost + "/"; }

SortItemPicture::Address SortItemPicture::PictureAddress(const SortData& data, const std::string& cdnBase,
                                                         const std::string& serverImageUrl) {
    const std::string name = EncodeName(data.sortPicturePath.view());
    std::string url;
    switch (data.sortType) {
        case SortType::Singer: url = cdnBase + "singer/" + name + ".jpg"; break;
        case SortType::Tallent: url = serverImageUrl + "ktv_talent_show/" + name + ".jpg"; break;
        case SortType::Area:
            // With load true, the tile keeps what it showed until the request ends, instead of
            // changing at once.
            if (data.sortPicturePath == "其他") return {true, {}};
            url = serverImageUrl + "area/" + name + ".png";
            break;
        default: return {false, {}};
    }
    std::replace(url.begin(), url.end(), '\\', '/');
    return {true, url};
}

SortItemPicture::SortItemPicture(Kind kind, bool hasPictureElement) : hasPictureElement(hasPictureElement), m_kind(kind) {}

SortItemPicture::~SortItemPicture() = default;

bool SortItemPicture::Loading() const {
    // Handles of ended loads stay in the list until the next CheckPictureUrl, so a non-empty list
    // does not mean loading.
    return std::any_of(m_loads.begin(), m_loads.end(), [](const TaskHandle& h) { return h.Running(); });
}

void SortItemPicture::SetData(const SortData& data) {
    sortData = data;
    if (m_kind == Kind::Box) {
        nImageUrl.clear();
        m_loads.clear();  // stops the running load and releases its request
        if (hasPictureElement) CheckPictureUrl();
        return;
    }
    // A phone tile loads even without a picture element; the result then reaches texture but not
    // shownPicture.
    CheckPictureUrl();
}

void SortItemPicture::CheckPictureUrl() {
    RunContext& s = RunContext::Current();
    const std::string serverImageUrl = WebApiManager::Instance() ? WebApiManager::Instance()->serverImageUrl
                                                                 : WebApiManager::DefaultServerImageUrl(s.settings);
    Address address = PictureAddress(sortData, CdnDirectPath(s.settings), serverImageUrl);
    if (!address.load) {
        ShowDefault();
        return;
    }
    // Ended loads are dropped here so the list does not grow with each refill. Running ones must
    // stay, since giving up a handle stops its load.
    std::erase_if(m_loads, [](const TaskHandle& h) { return !h.Running(); });
    TaskHandle load = s.frame.Start(LoadPicture(address.url), "LoadPicture");
    if (load.Running()) m_loads.push_back(std::move(load));
}

void SortItemPicture::ShowDefault() {
    // texture keeps the last decoded picture; only what the element shows is reset.
    shows = Shows::Default;
    shownPicture.reset();
}

// mediaUrl is taken by value because the task can outlive the caller's address string while it
// waits.
Task SortItemPicture::LoadPicture(std::string mediaUrl) {
    std::unique_ptr<TextureRequest> request = TextureRequestUtility::GetTexture(mediaUrl);
    nImageUrl = request->Url();
    co_await request->Send();
    if (nImageUrl != request->Url()) co_return;  // the tile shows another entry by now
    // Tested after the address, so a late failure of an older load cannot put the default over a
    // newer picture.
    if (request->webRequest.GetResult() != WebResult::Success) {
        ShowDefault();
        co_return;
    }
    std::string error;
    std::shared_ptr<Texture2D> picture = DownloadHandlerTextureCache::GetContent(*request, &error);
    // Missing cached bytes or an undecodable picture leave a message here, and the tile then keeps
    // what it showed.
    if (!error.empty()) Debug::LogWarning(error);
    if (!picture) co_return;  // an unexpected status: the tile keeps what it showed
    texture = picture;
    if (hasPictureElement) {
        shows = Shows::Picture;
        shownPicture = picture;
    }
}

}  // namespace ktv
