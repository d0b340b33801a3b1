#pragma once
// An in-process LAN for the queue and remote-control tests: the box is the run's Services
// (host mode on loopback); each phone is a second network manager on the same frame, with
// its own queue and remote panel, joined over a real TCP socket.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "ui/kit/FocusModel.h"
#include "catalogue/BookHolderSong.h"
#include "catalogue/SongDataManager.h"
#include "queue/PlayerDataManager.h"
#include "remote/BasicNetworkManager.h"
#include "remote/ConnectionManager.h"
#include "remote/PlayerDataSync.h"
#include "remote/RemotePanel.h"
#include "support/TestServices.h"

namespace ktv::lantest {

inline SongRef Song(const std::string& id) {
    auto s = std::make_shared<SongData>();
    s->id = id;
    s->title = "歌" + id;
    s->singer = "歌手" + id;
    s->add_date = "2025/2/25";
    return s;
}

inline std::vector<std::string> Ids(const std::vector<SongRef>& list) {
    std::vector<std::string> ids;
    for (auto& s : list) ids.push_back(s ? s->id.str() : "<null>");
    return ids;
}

struct Phone {
    FocusModel focus;
    PlayerDataManager pdm;
    BasicNetworkManager net;
    RemotePanel panel;

    Phone(NetIo& io, Frame& frame, uint16_t port) : net(io), panel(frame, focus, nullptr) {
        net.queue = &pdm;
        pdm.networkManager = &net;
        net.port = port;
        net.networkAddress = "127.0.0.1";
        net.RegisterSceneObject(panel, RemotePanel::kSceneId);
        panel.Start();
    }
};

struct LanFixture : ::testing::Test {
    test::TestRun run;
    Services& s = run.s();
    PlayerDataManager& box = *s.playerDataManager;
    BookHolderSong asset;

    void SetUp() override {
        s.Start();
        for (int i = 0; i < 3; ++i) s.frame.Update(0);
        for (const char* id : {"A", "B", "C", "D", "E"}) asset.songDatas.push_back(Song(id));
        SongDataManager::Instance()->LoadDataFromAsset(&asset);
        ASSERT_NE(Cat("E"), nullptr);
        s.networkManager->port = 0;  // the system picks a free port
        ASSERT_TRUE(s.networkManager->StartHost());
        ASSERT_NE(s.networkManager->mPlayer, nullptr);
    }
    void TearDown() override {
        phones.clear();
        s.networkManager->StopHost();
    }

    SongRef Cat(const std::string& id) { return SongDataManager::Instance()->GetSongDataFromAsset(id); }

    Phone& AddPhone() {
        phones.push_back(std::make_unique<Phone>(*s.netIo, s.frame, s.networkManager->ServerPort()));
        Phone& p = *phones.back();
        EXPECT_TRUE(p.net.StartClient());
        EXPECT_TRUE(Pump([&] { return p.net.mPlayer != nullptr; }));
        return p;
    }

    template <class Pred>
    bool Pump(Pred done) {
        return nettest::Pump(s.frame, done);
    }
    // Lets every message in flight arrive: a round trip from each phone to the box and back.
    void Settle() {
        for (auto& p : phones) {
            bool back = false;
            auto id = p->pdm.OnListAdjust.Add([&] { back = true; });
            // A removal of code 3 changes nothing and still fires the list event everywhere.
            p->net.RemoveAllSongServerRpc(3);
            EXPECT_TRUE(Pump([&] { return back; }));
            p->pdm.OnListAdjust.Remove(id);
        }
        for (int i = 0; i < 3; ++i) s.frame.Update(0);
    }

    std::vector<std::unique_ptr<Phone>> phones;
};

}  // namespace ktv::lantest
