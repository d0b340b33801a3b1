#pragma once
#include <string>
#include <string_view>

namespace ktv {

struct Settings;
struct SongData;

// Where a song's video is found.
class SongAddress {
public:
    // The content server's HTTP base: "http://" + cdn_host + "/".
    static std::string ContentBase(const Settings& settings);
    // A catalogue song's video: base, "video" + description, video_file joined as path
    // segments ("/" between two parts unless the first ends with one), then every "\" as "/".
    static std::string ContentAddress(std::string_view base, const SongData& song);
    // An online video's watch page: "https://" + host + "/watch?v=" + id.
    static std::string WatchAddress(std::string_view serviceHost, std::string_view videoId);
    // The address an error report names for the song.
    static std::string ReportAddress(const Settings& settings, const SongData& song);
};

}  // namespace ktv
