/*
 * Stands in for the queue's network link: it reports a connection that tests can switch off, and
 * it ignores requests except for counting those that clear the current song.
 */
#pragma once

#include "queue/QueueLink.h"

namespace ktv::test {

// A connected queue link that drops every request: enough for "networked" checks.
class FakeQueueLink : public QueueLink {
public:
    bool IsNetworkConnect() const override { return connected; }
    void AddSongToWaitServerRpc(const SongDataMirror&) override {}
    void AddPageSongToWaitServerRpc(const SongListIDs&) override {}
    void AddSongToFavServerRpc(const SongDataMirror&) override {}
    void AddPageSongToFavServerRpc(const SongListIDs&) override {}
    void RemoveSongServerRpc(const RemoveSongDataMirror&) override {}
    void RemoveAllSongServerRpc(int32_t) override {}
    void MoveSongToTopServerRpc(int32_t) override {}
    void ClearNowDataServerRpc() override { ++clearNowRequests; }

    // Starts connected, so merely assigning this fake puts the code under test into its networked
    // branch.
    bool connected = true;
    int clearNowRequests = 0;
};

}  // namespace ktv::test
