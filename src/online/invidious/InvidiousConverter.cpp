/*
 * Filters search results down to playable videos and wraps each in a new song record, refilling
 * one list that is handed out by reference.
 */
#include "online/invidious/InvidiousConverter.h"

#include <memory>

namespace ktv {

std::vector<SongRef>& InvidiousConverter::GetSongDataList(const std::vector<InvidiousSearchData>& invDataArray) {
    // This drops only the list's own references; a song that another holder still shares stays
    // alive.
    m_songs.clear();
    for (const InvidiousSearchData& data : invDataArray) {
        // Channels, playlists and the like carry no playable video.
        if (data.type != "video" || data.videoId.empty()) continue;
        auto song = std::make_shared<SongData>();
        song->isYoutube = true;
        song->id = data.videoId;
        song->title = data.title;
        song->liveNow = data.liveNow;
        m_songs.push_back(std::move(song));
    }
    return m_songs;
}

}  // namespace ktv
