#pragma once

#include "catalogue/SongData.h"
#include "queue/SongListIDs.h"

namespace ktv {

// What playback and the singing controls need of the local network. The LAN layer implements
// it; without one (GameManager::singNetwork null) the instance stands alone.
class SingNetwork {
public:
    virtual ~SingNetwork() = default;

    // This instance runs the local server and its own client is connected to it.
    virtual bool IsHost() const = 0;
    // This instance's client is connected to another instance's server.
    virtual bool IsJoined() const = 0;

    // The host's start-singing command to its own server.
    virtual void StarSingServerRpc(const SongDataMirror& song) = 0;
    // A joined instance asks the host to sing the song.
    virtual void StartSingFromClient(const SongData& song) = 0;

    // The local link exists (the progress is published through it).
    virtual bool HasNetworkPlayer() const = 0;
    // Sets the synchronised video progress (0..1) that every instance sees.
    virtual void PublishVideoProgress(float progress) = 0;
    // Asks the host to seek its video to the fraction.
    virtual void SetProgressServerRpc(float progress) = 0;
};

}  // namespace ktv
