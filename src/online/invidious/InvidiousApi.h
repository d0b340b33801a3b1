#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/Task.h"
#include "online/invidious/InvidiousApiRecords.h"
#include "online/web/WebRequestExtensions.h"

namespace ktv {

struct Settings;

// Calls of the video front-end instance's API. Main thread only; each one ends with its
// outcome filled.
class InvidiousApi {
public:
    static constexpr const char* kInstancesPath = "/instances.json?pretty=1&sort_by=type,users";

    // The text at extendInstanceUrl with every line feed removed: the instance base address.
    static Task GetInstanceUrl(std::string extendInstanceUrl, CancellationToken token, WebOutcome<std::string>& out);
    // The description of one video; thumbnail addresses that begin with "/" get the base put
    // in front of them.
    static Task GetVideoInfo(std::string invidiousUrl, std::string videoId, CancellationToken token,
                             WebOutcome<VideoInfo>& out);
    // The registry's usable instances, in registry order.
    static Task GetPublicInstances(CancellationToken token, WebOutcome<std::vector<InstanceInfo>>& out);

    // "type" is the string "https", and "api" and "cors" are the boolean true.
    static bool IsValidInstance(const nlohmann::json& o);

    // The video id arrives from phones: it is one percent-encoded path segment.
    static std::string VideoInfoUrl(const std::string& invidiousUrl, const std::string& videoId);
    static std::string PublicInstancesUrl(const Settings& settings);
    static void ResolveThumbnails(VideoInfo& info, const std::string& invidiousUrl);
    // The second element of every pair of the registry reply that passes IsValidInstance.
    static std::vector<InstanceInfo> SelectInstances(const nlohmann::json& registry);
};

}  // namespace ktv
