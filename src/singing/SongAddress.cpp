/*
 * Builds a song's address by plain joining: an online song gets its watch page on the service
 * host, a catalogue song its file below the content base.
 */
#include "singing/SongAddress.h"

#include <algorithm>

#include "app/Settings.h"
#include "catalogue/SongData.h"

namespace ktv {

namespace {
// An empty path, or one already ending in "/", gets no separator: "a" and "a/" both give "a/b" for
// segment "b".
void AppendSegment(std::string& path, std::string_view segment) {
    if (!path.empty() && path.back() != '/') path += '/';
    path += segment;
}
}  // namespace

std::string SongAddress::ContentBase(const Settings& settings) { return "http://" + settings.cdnHost + "/"; }

std::string SongAddress::ContentAddress(std::string_view base, const SongData& song) {
    std::string path(base);
    AppendSegment(path, "video" + song.description.str());
    AppendSegment(path, song.video_file.view());
    // Runs after the joins, so backslashes inside video_file are turned too: "x\y.mp4" ends as
    // "x/y.mp4".
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string SongAddress::WatchAddress(std::string_view serviceHost, std::string_view videoId) {
    return "https://" + std::string(serviceHost) + "/watch?v=" + std::string(videoId);
}

std::string SongAddress::ReportAddress(const Settings& settings, const SongData& song) {
    if (song.isYoutube) return WatchAddress(settings.serviceHost, song.id.view());
    return ContentAddress(ContentBase(settings), song);
}

}  // namespace ktv
