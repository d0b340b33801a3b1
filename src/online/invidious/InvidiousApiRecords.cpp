/*
 * Converts JSON replies into the API records through from_json overloads, which nlohmann's
 * get<T>() finds by argument type. Small helpers read one key each with an expected type and a
 * fallback, so an odd field costs only itself. A value that is not an object throws instead, while
 * List() filters such entries out before converting them. The video description uses List() for
 * its thumbnails and streams.
 */
#include "online/invidious/InvidiousApiRecords.h"

#include <stdexcept>

#include "online/web/JsonExtensions.h"

namespace ktv {

namespace {

using J = JsonExtensions;

void RequireObject(const nlohmann::json& j, const char* what) {
    if (!j.is_object()) throw std::runtime_error(std::string(what) + " is not a JSON object");
}

// The fallback is assigned like a real value, so reading into a record that was used before also
// clears its old text.
std::string Text(const nlohmann::json& j, const char* key) {
    return J::ToValidValue<std::string>(J::Field(j, key), JTokenType::String, {});
}

template <typename T>
T Integer(const nlohmann::json& j, const char* key) {
    return J::ToValidValue<T>(J::Field(j, key), JTokenType::Integer, T{});
}

// Only a JSON boolean counts: the string "true" or the number 1 reads as false.
bool Flag(const nlohmann::json& j, const char* key) {
    return J::ToValidValue<bool>(J::Field(j, key), JTokenType::Boolean, false);
}

// Entries that are not objects are skipped, not fatal: one odd stream must not lose the rest.
template <typename T>
std::vector<T> List(const nlohmann::json& j, const char* key) {
    std::vector<T> out;
    const nlohmann::json* list = J::Field(j, key);
    // A missing key and a value that is not an array both give an empty list, so callers need no
    // null test.
    if (!list || !list->is_array()) return out;
    for (const nlohmann::json& item : *list) {
        if (!item.is_object()) continue;
        // This calls the from_json overload for T, which would throw on a non-object without the
        // test above.
        out.push_back(item.get<T>());
    }
    return out;
}

}  // namespace

void from_json(const nlohmann::json& j, VideoThumbnail& v) {
    RequireObject(j, "A thumbnail");
    v.Url = Text(j, "url");
    v.Width = Integer<int32_t>(j, "width");
    v.Height = Integer<int32_t>(j, "height");
    v.Quality = Text(j, "quality");
}

void from_json(const nlohmann::json& j, StreamFormat& v) {
    RequireObject(j, "A stream format");
    v.Url = Text(j, "url");
    // Some front-ends write the number as a JSON number; its decimal text is the same tag.
    const nlohmann::json* itag = J::Field(j, "itag");
    // The number 22 dumps as "22", equal to what the other branch reads from the string "22", so a
    // search by tag sees one form.
    if (itag && JsonExtensions::TokenType(*itag) == JTokenType::Integer) v.Itag = itag->dump();
    else v.Itag = Text(j, "itag");
}

void from_json(const nlohmann::json& j, VideoInfo& v) {
    RequireObject(j, "The video description");
    v.VideoId = Text(j, "videoId");
    v.Title = Text(j, "title");
    v.Description = Text(j, "description");
    v.Published = Integer<int64_t>(j, "published");
    v.PublishedText = Text(j, "publishedText");
    v.ViewCount = Integer<int64_t>(j, "viewCount");
    v.LengthSeconds = Integer<int32_t>(j, "lengthSeconds");
    v.Author = Text(j, "author");
    v.AuthorId = Text(j, "authorId");
    v.VideoThumbnails = List<VideoThumbnail>(j, "videoThumbnails");
    v.FormatStreams = List<StreamFormat>(j, "formatStreams");
    v.AdaptiveFormats = List<StreamFormat>(j, "adaptiveFormats");
    v.LiveNow = Flag(j, "liveNow");
    v.HlsUrl = Text(j, "hlsUrl");
}

void from_json(const nlohmann::json& j, InstanceInfo& v) {
    RequireObject(j, "An instance entry");
    v.Uri = Text(j, "uri");
    v.Flag = Text(j, "flag");
    v.Region = Text(j, "region");
    v.Cors = Flag(j, "cors");
    v.Api = Flag(j, "api");
    v.Type = Text(j, "type");
}

}  // namespace ktv
