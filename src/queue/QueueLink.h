#pragma once
#include <cstdint>

#include "queue/SongListIDs.h"

namespace ktv {

// The networked route of the queue: the local link to the host. The LAN layer implements
// it; without one the instance is not networked and changes apply at once.
class QueueLink {
public:
    virtual ~QueueLink() = default;
    virtual bool IsNetworkConnect() const = 0;
    virtual void AddSongToWaitServerRpc(const SongDataMirror& song) = 0;
    virtual void AddPageSongToWaitServerRpc(const SongListIDs& ids) = 0;
    virtual void AddSongToFavServerRpc(const SongDataMirror& song) = 0;
    virtual void AddPageSongToFavServerRpc(const SongListIDs& ids) = 0;
    virtual void RemoveSongServerRpc(const RemoveSongDataMirror& record) = 0;
    virtual void RemoveAllSongServerRpc(int32_t listIndex) = 0;
    virtual void MoveSongToTopServerRpc(int32_t songIndex) = 0;
    virtual void ClearNowDataServerRpc() = 0;
};

}  // namespace ktv
