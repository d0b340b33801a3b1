/*
 * Fetches and reads three kinds of reply through WebRequest: the text that names a front-end
 * instance, one video's description, and the registry of public instances. The base address from
 * GetInstanceUrl is what a caller passes to GetVideoInfo. Each task reports through its out
 * parameter, which must outlive the task because it is filled after a co_await.
 */
#include "online/invidious/InvidiousApi.h"

#include <algorithm>

#include "app/RunContext.h"
#include "online/web/JsonExtensions.h"
#include "online/web/WebRequest.h"

namespace ktv {

Task InvidiousApi::GetInstanceUrl(std::string extendInstanceUrl, CancellationToken token,
                                  WebOutcome<std::string>& out) {
    WebOutcome<std::string> text;
    co_await WebRequest::GetTextAsync(std::move(extendInstanceUrl), token, text);
    // Copied before the error test, so a caller can tell a cancelled request from a failed one.
    out.cancelled = text.cancelled;
    if (!text.ok()) {
        out.Fail(text.error);
        co_return;
    }
    std::string base = std::move(*text.value);
    base.erase(std::remove(base.begin(), base.end(), '\n'), base.end());
    out.value = std::move(base);
}

std::string InvidiousApi::VideoInfoUrl(const std::string& invidiousUrl, const std::string& videoId) {
    return invidiousUrl + "/api/v1/videos/" + WebRequestExtensions::EscapeDataString(videoId);
}

void InvidiousApi::ResolveThumbnails(VideoInfo& info, const std::string& invidiousUrl) {
    for (VideoThumbnail& t : info.VideoThumbnails)
        if (!t.Url.empty() && t.Url.front() == '/') t.Url = invidiousUrl + t.Url;
}

Task InvidiousApi::GetVideoInfo(std::string invidiousUrl, std::string videoId, CancellationToken token,
                                WebOutcome<VideoInfo>& out) {
    co_await WebRequest::GetAsync<VideoInfo>(VideoInfoUrl(invidiousUrl, videoId), token, out);
    // The value may be dereferenced only after ok(); a failed outcome goes to the caller as it is.
    if (out.ok()) ResolveThumbnails(*out.value, invidiousUrl);
}

std::string InvidiousApi::PublicInstancesUrl(const Settings& settings) {
    return "https://" + settings.registryHost + kInstancesPath;
}

bool InvidiousApi::IsValidInstance(const nlohmann::json& o) {
    return JsonExtensions::IsValidField<std::string>(&o, "type", JTokenType::String, "https") &&
           JsonExtensions::IsValidField<bool>(&o, "api", JTokenType::Boolean, true) &&
           JsonExtensions::IsValidField<bool>(&o, "cors", JTokenType::Boolean, true);
}

std::vector<InstanceInfo> InvidiousApi::SelectInstances(const nlohmann::json& registry) {
    std::vector<InstanceInfo> out;
    if (!registry.is_array()) return out;
    for (const nlohmann::json& pair : registry) {
        // An element is expected as a pair with the entry second. The size test makes pair[1]
        // valid, and an odd element is skipped without losing the rest.
        if (!pair.is_array() || pair.size() < 2) continue;
        const nlohmann::json& entry = pair[1];
        if (IsValidInstance(entry)) out.push_back(entry.get<InstanceInfo>());
    }
    return out;
}

Task InvidiousApi::GetPublicInstances(CancellationToken token, WebOutcome<std::vector<InstanceInfo>>& out) {
    WebOutcome<nlohmann::json> json;
    co_await WebRequest::GetJsonAsync(PublicInstancesUrl(RunContext::Current().settings), token, json);
    out.cancelled = json.cancelled;
    if (!json.ok()) {
        out.Fail(json.error);
        co_return;
    }
    // SelectInstances() would turn a non-array into an empty list; failing here keeps a malformed
    // reply distinct from a registry with no usable instance.
    if (!json.value->is_array()) {
        out.Fail("The instance registry reply is not a JSON array");
        co_return;
    }
    out.value = SelectInstances(*json.value);
}

}  // namespace ktv
