#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace ktv {

// The records of the video front-end's API, read by their exact keys. A missing key or one
// of another type keeps the member's default.

struct VideoThumbnail {
    std::string Url;      // "url"
    int32_t Width = 0;    // "width"
    int32_t Height = 0;   // "height"
    std::string Quality;  // "quality"
};

struct StreamFormat {
    std::string Url;   // "url"
    std::string Itag;  // "itag": the platform's format number, compared as text
};

struct VideoInfo {
    std::string VideoId;
    std::string Title;
    std::string Description;
    int64_t Published = 0;
    std::string PublishedText;
    int64_t ViewCount = 0;
    int32_t LengthSeconds = 0;
    std::string Author;
    std::string AuthorId;
    std::vector<VideoThumbnail> VideoThumbnails;
    std::vector<StreamFormat> FormatStreams;
    std::vector<StreamFormat> AdaptiveFormats;
    bool LiveNow = false;
    std::string HlsUrl;

    std::string ToString() const { return "VideoId: " + VideoId + ", Title: " + Title; }
};

struct InstanceInfo {
    std::string Uri;     // "uri"
    std::string Flag;    // "flag"
    std::string Region;  // "region"
    bool Cors = false;   // "cors"
    bool Api = false;    // "api"
    std::string Type;    // "type"
};

// Objects only: anything else throws, so a reply of the wrong shape fails its read.
void from_json(const nlohmann::json& j, VideoThumbnail& v);
void from_json(const nlohmann::json& j, StreamFormat& v);
void from_json(const nlohmann::json& j, VideoInfo& v);
void from_json(const nlohmann::json& j, InstanceInfo& v);

}  // namespace ktv
