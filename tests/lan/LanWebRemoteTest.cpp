// The web remote on a simulated LAN: WebSocket clients (tests/lan/ws_client.py) and a real headless Chromium
// (tests/lan/web_browser.py) in host 3, native phones in host 2, the box in host 1.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "LanTestFixture.h"
#include "catalogue/CatalogueAsset.h"

namespace ktv::lan {
namespace {

namespace fs = std::filesystem;

const std::string kWsClient = std::string(KTV_SOURCE_DIR) + "/tests/lan/ws_client.py";
const std::string kBrowser = std::string(KTV_SOURCE_DIR) + "/tests/lan/web_browser.py";

std::vector<std::string> IdsIn(const Json& songs) {
    std::vector<std::string> ids;
    if (songs.is_array())
        for (auto& s : songs) ids.push_back(s.value("id", ""));
    return ids;
}

class LanWebRemote : public LanFixture {
protected:
    void TearDown() override {
        if (HasFailure())
            for (auto& w : web) std::cerr << w->Describe();
        for (auto& w : web) w->Quit();
        web.clear();
        LanFixture::TearDown();
    }

    // The box's pairing address from its state line: "http://ADDRESS:PORT/#TOKEN".
    bool ReadPairing(NodeProcess& box) {
        Json last;
        if (!box.WaitState([](const Json& s) { return s.contains("web"); }, 10s, &last)) {
            ADD_FAILURE() << "the box prints no pairing address: " << last.dump();
            return false;
        }
        pairing = last["web"];
        std::smatch m;
        static const std::regex shape(R"(http://([0-9.]+):([0-9]+)/#([0-9a-f]{32}))");
        if (!std::regex_match(pairing, m, shape)) {
            ADD_FAILURE() << "not a pairing address: " << pairing;
            return false;
        }
        wsUrl = "ws://" + m[1].str() + ":" + m[2].str() + "/ws";
        token = m[3];
        return true;
    }

    // n WebSocket clients in host 3, all connected.
    NodeProcess& StartClients(int n, const std::string& name = "web3") {
        web.push_back(std::make_unique<NodeProcess>(
            name, lan->InHost(3, {"/usr/bin/python3", kWsClient, wsUrl, "--clients", std::to_string(n)}),
            (dir.path() / (name + "-stderr.txt")).string()));
        NodeProcess& w = *web.back();
        auto ready = w.WaitEvent("ready", 15s);
        EXPECT_TRUE(ready && (*ready).json.value("open", 0) == n) << w.Describe();
        return w;
    }

    std::string WrongToken() const {
        std::string wrong = token;
        wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
        return wrong;
    }

    static Json Send(int c, const Json& message) { return {{"c", c}, {"send", message}}; }
    static Json Hello(int c, const std::string& t) { return Send(c, {{"op", "hello"}, {"token", t}}); }

    // The first message to client c from `from` on that satisfies match.
    static std::optional<Json> Msg(NodeProcess& w, int c, const std::function<bool(const Json&)>& match, size_t from = 0,
                                   std::chrono::milliseconds timeout = 10s) {
        auto e = w.WaitFor(
            [&](const Json& j) { return j.value("event", "") == "msg" && j.value("c", -1) == c && match(j["data"]); },
            timeout, from);
        if (!e) return std::nullopt;
        return e->json["data"];
    }
    static std::optional<Json> Closed(NodeProcess& w, int c, size_t from = 0) {
        auto e = w.WaitFor([&](const Json& j) { return j.value("event", "") == "closed" && j.value("c", -1) == c; }, 10s,
                           from);
        if (!e) return std::nullopt;
        return e->json;
    }
    static size_t MessagesTo(NodeProcess& w, int c) {
        size_t n = 0;
        for (auto& e : w.Events())
            if (e.json.value("event", "") == "msg" && e.json.value("c", -1) == c) ++n;
        return n;
    }
    // Client c's lists come to show `expected` in list `name`.
    static bool WebShows(NodeProcess& w, int c, const char* name, const std::vector<std::string>& expected) {
        if (Msg(w, c, [&](const Json& d) { return d.value("event", "") == "lists" && IdsIn(d[name]) == expected; }))
            return true;
        ADD_FAILURE() << "client " << c << " never shows " << name << " = " << Json(expected).dump();
        return false;
    }


    std::string pairing, wsUrl, token;
    std::vector<std::unique_ptr<NodeProcess>> web;
};

TEST_F(LanWebRemote, BrowsersAndPhonesDriveOneQueueAndEachSeesTheOthers) {
    ASSERT_TRUE(Up(3));
    ASSERT_TRUE(BoxAndPhones(1));
    NodeProcess& box = *all[0];
    NodeProcess& phone = *all[1];
    ASSERT_TRUE(ReadPairing(box));
    EXPECT_EQ(pairing.rfind("http://" + LanSim::Address(1) + ":8088/#", 0), 0u) << pairing;

    NodeProcess& w = StartClients(2);
    w.Send(Hello(0, token));
    auto welcome = Msg(w, 0, [](const Json& d) { return d.value("event", "") == "welcome"; });
    ASSERT_TRUE(welcome) << w.Describe();
    EXPECT_EQ((*welcome)["singerKinds"].size(), 6u);
    ASSERT_TRUE(WebShows(w, 0, "wait", {}));

    const auto& ids = catalogue.ids;
    // Orders from a browser, the phone and the box, interleaved.
    w.Send(Send(0, {{"op", "add"}, {"id", ids[0]}, {"seq", 1}}));
    phone.Send({{"op", "add"}, {"id", ids[1]}});
    w.Send(Send(0, {{"op", "add"}, {"id", ids[2]}, {"seq", 2}}));
    box.Send({{"op", "add"}, {"id", ids[3]}});
    Json s;
    ASSERT_TRUE(box.WaitState([](const Json& st) { return st["wait"].size() == 4; }, 10s, &s)) << s.dump();
    std::vector<std::string> wait = IdsOf(s, "wait");
    auto at = [&](const std::string& id) { return std::find(wait.begin(), wait.end(), id) - wait.begin(); };
    EXPECT_LT(at(ids[0]), at(ids[2])) << "the browser's own order is kept";
    ASSERT_TRUE(AllShow("wait", wait));
    ASSERT_TRUE(WebShows(w, 0, "wait", wait));
    auto ok = Msg(w, 0, [](const Json& d) { return d.value("event", "") == "ok" && d.value("seq", 0) == 2; });
    ASSERT_TRUE(ok);
    EXPECT_NE((*ok)["text"].get<std::string>().find("點歌成功"), std::string::npos);

    // Move to the top and delete from the browser; the phone deletes too.
    int64_t last = static_cast<int64_t>(wait.size()) - 1;
    w.Send(Send(0, {{"op", "top"}, {"index", last}, {"id", wait[last]}}));
    std::rotate(wait.begin(), wait.begin() + last, wait.end());
    ASSERT_TRUE(AllShow("wait", wait));
    ASSERT_TRUE(WebShows(w, 0, "wait", wait));
    w.Send(Send(0, {{"op", "remove"}, {"list", 0}, {"index", 1}, {"id", wait[1]}}));
    wait.erase(wait.begin() + 1);
    ASSERT_TRUE(AllShow("wait", wait));
    phone.Send({{"op", "remove"}, {"list", 0}, {"id", wait[0]}});
    wait.erase(wait.begin());
    ASSERT_TRUE(AllShow("wait", wait));
    ASSERT_TRUE(WebShows(w, 0, "wait", wait));

    // Favourites from both sides; a second heart from the browser takes its song out again.
    w.Send(Send(0, {{"op", "fav"}, {"id", ids[5]}}));
    phone.Send({{"op", "fav"}, {"id", ids[6]}});
    ASSERT_TRUE(box.WaitState([](const Json& st) { return st["fav"].size() == 2; }, 10s, &s)) << s.dump();
    std::vector<std::string> fav = IdsOf(s, "fav");
    ASSERT_TRUE(AllShow("fav", fav));
    ASSERT_TRUE(WebShows(w, 0, "fav", fav));
    w.Send(Send(0, {{"op", "fav"}, {"id", ids[5]}}));
    fav.erase(std::find(fav.begin(), fav.end(), ids[5]));
    ASSERT_TRUE(AllShow("fav", fav));
    ASSERT_TRUE(WebShows(w, 0, "fav", fav));

    // The controls' state reaches the other side both ways.
    w.Send(Send(0, {{"op", "pitch"}, {"value", 3}}));
    EXPECT_TRUE(phone.WaitState([](const Json& st) { return st["ui"]["pitch"] == 3; }, 10s, &s)) << s.dump();
    EXPECT_TRUE(box.WaitState([](const Json& st) { return st["ui"]["pitch"] == 3; }, 10s, &s)) << s.dump();
    EXPECT_TRUE(Msg(w, 0, [](const Json& d) { return d.value("event", "") == "ui" && d["pitch"] == 3; }));
    size_t mark = w.Mark();
    phone.Send({{"op", "volume"}, {"value", 0.25}});
    EXPECT_TRUE(Msg(w, 0, [](const Json& d) {
        return d.value("event", "") == "ui" && std::abs(d.value("volume", 0.0) - 0.25) < 1e-4;
    }, mark)) << w.Describe();

    // The second client never showed the token: it heard nothing of all this.
    EXPECT_EQ(MessagesTo(w, 1), 0u);
}

TEST_F(LanWebRemote, SingingAndTheControlsFromABrowserReachTheBoxAndEveryPhone) {
    ASSERT_TRUE(Up(3));
    ASSERT_TRUE(StartContent());
    ASSERT_TRUE(BoxAndPhones(1, kCdn));
    NodeProcess& box = *all[0];
    NodeProcess& phone = *all[1];
    ASSERT_TRUE(ReadPairing(box));
    NodeProcess& w = StartClients(1);
    w.Send(Hello(0, token));
    ASSERT_TRUE(Msg(w, 0, [](const Json& d) { return d.value("event", "") == "welcome"; }));

    const std::string song = catalogue.ids[7];
    w.Send(Send(0, {{"op", "sing"}, {"id", song}}));
    for (auto* node : all) {
        Json s;
        EXPECT_TRUE(node->WaitState([&](const Json& st) { return st["now"] == song; }, 15s, &s))
            << node->Name() << ": " << s.dump();
    }
    EXPECT_TRUE(Msg(w, 0, [&](const Json& d) {
        return d.value("event", "") == "lists" && d["now"].is_object() && d["now"].value("id", "") == song;
    }));
    EXPECT_TRUE(Msg(w, 0, [](const Json& d) { return d.value("event", "") == "progress" && d.value("value", 0.0) > 0; },
                    0, 15s))
        << "no progress while the song plays";

    size_t mark = w.Mark();
    w.Send(Send(0, {{"op", "pause"}}));
    for (auto* node : all) {
        Json s;
        EXPECT_TRUE(node->WaitState([](const Json& st) { return st["ui"]["playState"] == 1; }, 10s, &s))
            << node->Name() << ": " << s.dump();
    }
    EXPECT_TRUE(Msg(w, 0, [](const Json& d) { return d.value("event", "") == "ui" && d["playState"] == 1; }, mark));
    w.Send(Send(0, {{"op", "play"}}));
    w.Send(Send(0, {{"op", "sound"}, {"value", 0}}));
    w.Send(Send(0, {{"op", "pitch"}, {"value", -2}}));
    for (auto* node : all) {
        Json s;
        EXPECT_TRUE(node->WaitState([](const Json& st) {
            return st["ui"]["playState"] == 0 && st["ui"]["soundState"] == 0 && st["ui"]["pitch"] == -2;
        }, 10s, &s)) << node->Name() << ": " << s.dump();
    }

    // Skip: the box ends the song; with nothing waiting, nothing plays on any instance.
    w.Send(Send(0, {{"op", "skip"}}));
    for (auto* node : all) {
        Json s;
        EXPECT_TRUE(node->WaitState([&](const Json& st) { return st["now"] != song; }, 15s, &s))
            << node->Name() << ": " << s.dump();
    }
    (void)phone;
}

TEST_F(LanWebRemote, AWrongTokenAndBadInputGetNothingIntoAList) {
    ASSERT_TRUE(Up(3));
    ASSERT_TRUE(BoxAndPhones(1));
    NodeProcess& box = *all[0];
    ASSERT_TRUE(ReadPairing(box));
    NodeProcess& w = StartClients(6);

    // Refused before anything is answered: a wrong token, and an order before any token.
    std::string wrong = WrongToken();
    w.Send(Hello(0, wrong));
    w.Send(Send(1, {{"op", "add"}, {"id", catalogue.ids[0]}}));
    for (int c : {0, 1}) {
        auto closed = Closed(w, c);
        ASSERT_TRUE(closed) << w.Describe();
        EXPECT_EQ((*closed)["code"], 4001);
        EXPECT_EQ(MessagesTo(w, c), 0u);
    }

    // Answered with an error, the connection kept.
    w.Send(Hello(2, token));
    ASSERT_TRUE(Msg(w, 2, [](const Json& d) { return d.value("event", "") == "welcome"; }));
    struct Case {
        const char* what;
        Json message;  // a string is sent as it is
        const char* code;
    };
    const std::string id0 = catalogue.ids[0];
    const Case cases[] = {
        {"not JSON", "{\"op\": \"add\", ", "bad-json"},
        {"not an object", Json::array({1, 2}).dump(), "bad-json"},
        {"no operation", Json{{"id", id0}}, "bad-op"},
        {"operation not a string", Json{{"op", 7}}, "bad-op"},
        {"unknown operation", Json{{"op", "format-disk"}}, "unknown-op"},
        {"order without a song", Json{{"op", "add"}}, "missing"},
        {"order of an unknown song", Json{{"op", "add"}, {"id", "no-such-song"}}, "no-song"},
        {"song id not a string", Json{{"op", "sing"}, {"id", 12}}, "bad-value"},
        {"top of an entry not there", Json{{"op", "top"}, {"index", 4}, {"id", id0}}, "stale"},
        {"remove from no list", Json{{"op", "remove"}, {"list", 7}, {"index", 0}, {"id", id0}}, "bad-value"},
        {"remove with a negative index", Json{{"op", "remove"}, {"list", 0}, {"index", -1}, {"id", id0}}, "bad-value"},
        {"remove without an index", Json{{"op", "remove"}, {"list", 0}, {"id", id0}}, "missing"},
        {"key far out of range", Json{{"op", "pitch"}, {"value", 99}}, "bad-value"},
        {"key not a whole number", Json{{"op", "pitch"}, {"value", 1.5}}, "bad-value"},
        {"volume as text", Json{{"op", "volume"}, {"value", "loud"}}, "bad-value"},
        {"volume above full", Json{{"op", "volume"}, {"value", 7}}, "bad-value"},
        {"audio state 2", Json{{"op", "sound"}, {"value", 2}}, "bad-value"},
        {"seek with nothing playing", Json{{"op", "seek"}, {"value", 0.5}}, "not-playing"},
        {"search without text", Json{{"op", "search"}, {"mode", "initials"}}, "missing"},
        {"search of another kind", Json{{"op", "search"}, {"mode", "regex"}, {"text", "a"}}, "bad-value"},
        {"search text too long", Json{{"op", "search"}, {"mode", "text"}, {"text", std::string(300, 'a')}}, "bad-value"},
        {"category of no kind", Json{{"op", "categories"}, {"type", 9}}, "bad-value"},
        {"list of no kind", Json{{"op", "list"}, {"kind", "secret"}}, "bad-value"},
    };
    for (const Case& c : cases) {
        size_t mark = w.Mark();
        if (c.message.is_string()) w.Send({{"c", 2}, {"raw", c.message.get<std::string>()}});
        else w.Send(Send(2, c.message));
        auto error = Msg(w, 2, [](const Json& d) { return d.value("event", "") != "ui" && d.value("event", "") != "lists"; },
                         mark);
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ((*error).value("event", ""), "error") << c.what << ": " << error->dump();
        EXPECT_EQ((*error).value("code", ""), c.code) << c.what << ": " << error->dump();
    }

    // Closed: a binary frame, a frame over the limit, a flood.
    w.Send({{"c", 3}, {"binary", 16}});
    w.Send({{"c", 4}, {"bytes", 100000}});
    w.Send(Hello(5, token));
    ASSERT_TRUE(Msg(w, 5, [](const Json& d) { return d.value("event", "") == "welcome"; }));
    w.Send({{"c", 5}, {"flood", 500}});
    auto binary = Closed(w, 3), huge = Closed(w, 4), flood = Closed(w, 5);
    ASSERT_TRUE(binary && huge && flood) << w.Describe();
    EXPECT_EQ((*binary)["code"], 1003);
    EXPECT_EQ((*huge)["code"], 1009);
    // The flooder is still sending when the box closes it, so its close frame may be lost to the
    // reset of a socket closed with unread data: the box's own line says why it went.
    EXPECT_TRUE((*flood)["code"] == 1008 || (*flood)["code"] == 1006) << flood->dump();
    EXPECT_TRUE(box.WaitFor([](const Json& j) {
        return j.value("text", "").find("closed: too many messages") != std::string::npos;
    }, 5s)) << "the box does not say why it closed the flooder";

    // Nothing reached a list, and the box still answers at once, the good client included.
    ASSERT_TRUE(AllShow("wait", {}));
    ASSERT_TRUE(AllShow("fav", {}));
    ASSERT_TRUE(AllShow("played", {}));
    w.Send(Send(2, {{"op", "add"}, {"id", id0}}));
    ASSERT_TRUE(AllShow("wait", {id0}));
    ASSERT_TRUE(WebShows(w, 2, "wait", {id0}));
    std::string log;
    for (auto& e : box.Events())
        if (e.json.value("event", "") == "log") log += e.json.value("text", "") + "\n";
    EXPECT_EQ(log.find(token), std::string::npos) << "the token appears in the box's log";
    EXPECT_EQ(log.find(wrong), std::string::npos) << "a refused token appears in the box's log";
}

TEST_F(LanWebRemote, BrowsersCountInTheBoxsConnectionCap) {
    ASSERT_TRUE(Up(3));
    NodeSetup setup = PrepareNode(dir.str(), "box1", "");
    std::ofstream(setup.configPath, std::ios::app) << "[lan]\nmax_connections = 2\n";
    nodes.push_back(std::make_unique<NodeProcess>(
        "box1",
        lan->InHost(1, {KTV_TOOL_PATH, "node", "--role", "box", "--catalogue", catalogue.assetPath, "--config",
                        setup.configPath}),
        setup.stderrPath, setup.env));
    all.push_back(nodes.back().get());
    NodeProcess& box = *all[0];
    ASSERT_TRUE(WaitRole(box, "host"));
    ASSERT_TRUE(ReadPairing(box));

    NodeProcess& w = StartClients(3);
    std::vector<int> refused, accepted;
    for (int c = 0; c < 3; ++c) {
        w.Send(Hello(c, token));
    }
    for (int c = 0; c < 3; ++c) {
        auto e = w.WaitFor([&](const Json& j) {
            return j.value("c", -1) == c &&
                   (j.value("event", "") == "closed" || (j.value("event", "") == "msg" && j["data"]["event"] == "welcome"));
        }, 10s);
        ASSERT_TRUE(e) << w.Describe();
        if (e->json["event"] == "closed") {
            EXPECT_EQ(e->json["code"], 1013);
            EXPECT_EQ(e->json["reason"], "connection limit");
            refused.push_back(c);
        } else {
            accepted.push_back(c);
        }
    }
    ASSERT_FALSE(refused.empty()) << "three browsers against a cap of two";
    ASSERT_FALSE(accepted.empty());

    // A browser that leaves gives its place back.
    size_t mark = w.Mark();
    w.Send({{"c", accepted[0]}, {"close", true}});
    ASSERT_TRUE(Closed(w, accepted[0], mark));
    NodeProcess& again = StartClients(1, "web3b");
    again.Send(Hello(0, token));
    EXPECT_TRUE(Msg(again, 0, [](const Json& d) { return d.value("event", "") == "welcome"; })) << again.Describe();
}

TEST_F(LanWebRemote, AGuestsBrowserOrdersBySearchingInitialsAndSeesItWaiting) {
    if (::access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/chromium";
    ASSERT_TRUE(Up(3));
    ASSERT_TRUE(StartContent());
    ASSERT_TRUE(BoxAndPhones(1, kCdn));
    NodeProcess& box = *all[0];
    ASSERT_TRUE(ReadPairing(box));

    std::string error;
    auto asset = ReadCatalogueAsset(catalogue.assetPath, &error);
    ASSERT_TRUE(asset) << error;
    std::string initials = asset->songDatas[10]->title_pinyin_first_char.str().substr(0, 2);
    ASSERT_FALSE(initials.empty());
    std::string screens = std::string(KTV_BUILD_DIR) + "/webremote-screens";
    fs::create_directories(screens);

    web.push_back(std::make_unique<NodeProcess>(
        "chromium", lan->InHost(3, {"/usr/bin/python3", kBrowser, "check", pairing, "--initials", initials, "--out", screens}),
        (dir.path() / "chromium-stderr.txt").string()));
    NodeProcess& browser = *web.back();
    auto end = browser.WaitFor([](const Json& j) { return j.value("event", "") == "done" || j.value("event", "") == "fail"; },
                               90s);
    ASSERT_TRUE(end) << browser.Describe();
    ASSERT_EQ(end->json.value("event", ""), "done") << browser.Describe();
    auto ordered = browser.WaitEvent("ordered", 1s);
    ASSERT_TRUE(ordered);
    std::string id = ordered->json["id"];
    EXPECT_TRUE(AllShow("wait", {id}));
    auto sung = browser.WaitEvent("sung", 1s);
    ASSERT_TRUE(sung);
    for (auto* node : all) {
        Json s;
        EXPECT_TRUE(node->WaitState([&](const Json& st) { return st["now"] == sung->json["id"]; }, 10s, &s))
            << node->Name() << ": " << s.dump();
    }
    for (const char* shot : {"search.png", "lists.png", "controls.png"})
        EXPECT_GT(fs::file_size(screens + "/" + shot), 10000u) << shot;

    // The address with another token: the page says plainly that the box refused it.
    std::string wrong = pairing.substr(0, pairing.size() - token.size()) + WrongToken();
    web.push_back(std::make_unique<NodeProcess>(
        "chromium-refused", lan->InHost(3, {"/usr/bin/python3", kBrowser, "refused", wrong, "--out", screens}),
        (dir.path() / "chromium-refused-stderr.txt").string()));
    NodeProcess& refused = *web.back();
    auto said = refused.WaitEvent("refused", 60s);
    ASSERT_TRUE(said) << refused.Describe();
    EXPECT_NE(said->json["text"].get<std::string>().find("配對碼錯誤"), std::string::npos) << said->json.dump();
}

}  // namespace
}  // namespace ktv::lan
