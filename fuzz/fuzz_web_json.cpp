// The readers of the web replies on arbitrary text, each called as production calls it (the
// first byte picks one): the member API's envelope and the records it carries, the video
// description, the instance registry and a search result page. Never a crash, a hang, a leak
// or an exception out of a path that catches none; what is accepted reads back the same.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/Log.h"
#include "online/invidious/InvidiousApi.h"
#include "online/invidious/InvidiousApiRecords.h"
#include "online/invidious/InvidiousConverter.h"
#include "online/invidious/InvidiousManager.h"
#include "online/member/MemberJson.h"
#include "online/member/RtJson.h"

using namespace ktv;
using json = nlohmann::json;

namespace {

void Require(bool ok) {
    if (!ok) std::abort();
}

json MemberText(const MemberData& m) {
    return {{"id", m.id},           {"account", m.account}, {"email", m.email},
            {"username", m.username}, {"birthday", m.birthday}, {"gender", m.gender},
            {"submit_time", m.submit_time}};
}

json RequestText(const SongRequestData& d) { return {{"id", d.id}, {"songID", d.songID}, {"count", d.count}}; }

void Member(std::string_view text) {
    auto m = MemberJson::ReadMemberData(text);
    if (!m) return;
    auto back = MemberJson::ReadMemberData(MemberText(*m).dump());
    Require(back && back->id == m->id && back->account == m->account && back->email == m->email &&
            back->username == m->username && back->birthday == m->birthday && back->gender == m->gender &&
            back->submit_time == m->submit_time);
}

void Request(std::string_view text) {
    auto d = MemberJson::ReadSongRequestData(text);
    if (!d) return;
    auto back = MemberJson::ReadSongRequestData(RequestText(*d).dump());
    Require(back && *back == *d);
}

void RequestList(std::string_view text) {
    auto list = MemberJson::ReadSongRequestList(text);
    if (!list) return;
    json entries = json::array();
    for (const SongRequestData& d : list->songRequestList) entries.push_back(RequestText(d));
    auto back = MemberJson::ReadSongRequestList(json{{"songRequestList", entries}}.dump());
    Require(back && back->songRequestList == list->songRequestList);
}

// The member API: the envelope, then its jsonData as the calls read it.
void Envelope(std::string_view text) {
    auto rt = RtJson::FromJson(text);
    if (!rt) return;
    auto back = RtJson::FromJson(json{{"result", rt->result}, {"jsonData", rt->jsonData}, {"message", rt->message}}.dump());
    Require(back && back->result == rt->result && back->jsonData == rt->jsonData && back->message == rt->message);
    Member(rt->jsonData);
    Request(rt->jsonData);
    RequestList(rt->jsonData);
}

// As WebRequest::GetAsync<VideoInfo> and GetVideoInfo: not JSON fails first, then the
// record's read may throw (caught there), then thumbnails are resolved against the base.
void Video(std::string_view text) {
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return;
    VideoInfo info;
    try {
        info = parsed.get<VideoInfo>();
    } catch (const std::exception&) {
        Require(!parsed.is_object());  // any object is a description, however odd its members
        return;
    }
    Require(parsed.is_object());
    const std::string base = "https://127.0.0.1:1";
    std::vector<bool> relative;
    for (const VideoThumbnail& t : info.VideoThumbnails) relative.push_back(!t.Url.empty() && t.Url.front() == '/');
    VideoInfo resolved = info;
    InvidiousApi::ResolveThumbnails(resolved, base);
    for (size_t i = 0; i < relative.size(); ++i)
        Require(resolved.VideoThumbnails[i].Url ==
                (relative[i] ? base + info.VideoThumbnails[i].Url : info.VideoThumbnails[i].Url));
}

// As GetPublicInstances: not JSON or not an array fails, then the usable entries are picked.
void Registry(std::string_view text) {
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return;
    std::vector<InstanceInfo> picked = InvidiousApi::SelectInstances(parsed);
    Require(picked.size() <= parsed.size());
    for (const InstanceInfo& i : picked) Require(i.Type == "https" && i.Api && i.Cors);
}

// As SearchOnInvidious: one page read, then the converter's song list for the results.
void SearchPage(std::string_view text) {
    bool isArray = false;
    std::vector<InvidiousSearchData> page = InvidiousManager::ReadPage(std::string(text), isArray);
    Require(page.size() == size_t(InvidiousManager::kPageSize));
    size_t videos = 0;
    for (const InvidiousSearchData& d : page) videos += d.type == "video" && !d.videoId.empty();
    InvidiousConverter converter;
    std::vector<SongRef>& songs = converter.GetSongDataList(page);
    Require(songs.size() == videos);
    for (const SongRef& s : songs) Require(s->isYoutube && !s->id.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 7) {
        case 0: Envelope(text); break;
        case 1: Member(text); break;
        case 2: Request(text); break;
        case 3: RequestList(text); break;
        case 4: Video(text); break;
        case 5: Registry(text); break;
        case 6: SearchPage(text); break;
    }
    // The log keeps its records; dropping them each run keeps the leak check from firing on them.
    CurrentLogger().Clear();
    return 0;
}
