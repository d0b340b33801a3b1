/*
 * Plays the network's part in playback tests: the role is set through plain flags, and each
 * outgoing call is appended to a list. Nothing is looped back, so a test has to deliver the other
 * side's answer itself.
 */
#pragma once
#include <string>
#include <vector>

#include "singing/SingNetwork.h"

namespace ktv::test {

// The LAN layer as playback sees it: a role and a record of what was sent.
class FakeSingNetwork : public SingNetwork {
public:
    bool IsHost() const override { return host; }
    bool IsJoined() const override { return joined; }
    void StarSingServerRpc(const SongDataMirror& song) override { starSing.push_back(song); }
    // Keeps only the id as text, while StarSingServerRpc keeps the whole mirror.
    void StartSingFromClient(const SongData& song) override { fromClient.push_back(song.id.str()); }
    bool HasNetworkPlayer() const override { return networkPlayer; }
    void PublishVideoProgress(float progress) override { published.push_back(progress); }
    void SetProgressServerRpc(float progress) override { progressRequests.push_back(progress); }

    bool host = false;
    bool joined = false;
    bool networkPlayer = true;
    std::vector<SongDataMirror> starSing;
    std::vector<std::string> fromClient;
    std::vector<float> published;
    std::vector<float> progressRequests;
};

}  // namespace ktv::test
