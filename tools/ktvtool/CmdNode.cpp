// `node`: a headless instance for multi-instance runs, driven by JSON lines on stdin.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "Command.h"
#include "services/Services.h"
#include "catalogue/CatalogueAsset.h"
#include "catalogue/SongDataJson.h"
#include "catalogue/SongDataManager.h"
#include "platform/video/MpvVideoPlayer.h"
#include "queue/PlayerDataManager.h"
#include "remote/BasicNetworkManager.h"
#include "remote/ConnectionManager.h"
#include "remote/RemotePanel.h"
#include "remote/net/NetIo.h"
#include "singing/GameManager.h"
#include "singing/SingPanelManager.h"
#include "webremote/WebRemoteServer.h"

namespace {

using ktvtool::Args;
using nlohmann::json;

// Held for a whole output line, from building its text to the flush, so that events emitted from
// different threads can't mix within a line.
std::mutex g_outMutex;

void Emit(const json& line) {
    std::lock_guard lock(g_outMutex);
    // Indent -1 keeps the object on one line and newlines inside strings are escaped, so one event
    // is exactly one line. The replace handler substitutes invalid UTF-8, where the default would
    // throw.
    std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void EmitError(const std::string& text) { Emit({{"event", "error"}, {"text", text}}); }

// A null entry becomes an empty string instead of being dropped, so a position in the array is
// also the position in the list.
json IdList(const std::vector<ktv::SongRef>& list) {
    json ids = json::array();
    for (auto& s : list) ids.push_back(s ? s->id.str() : "");
    return ids;
}

// Turns input lines into calls on the services and reports back through Emit. RunNode calls Handle
// and AfterFrame from its main loop, not from the reader thread, so the code here takes no lock of
// its own around the services.
class Node {
public:
    explicit Node(ktv::Services& s) : m_s(s) {}

    // The server test comes first, so an instance that is both serving and connected as a client
    // reports "host".
    std::string Role() const {
        auto& net = *m_s.networkManager;
        if (net.IsServerActive()) return "host";
        if (net.IsClientConnected()) return "client";
        return "none";
    }

    json State() const {
        auto& pdm = *m_s.playerDataManager;
        json ui;
        // A client takes the values from its remote panel's controls. A host, or an instance with
        // no connection, asks the sing panel manager. Both branches fill the same four keys, so a
        // reader of the event needn't know the role.
        if (Role() == "client") {
            auto& p = *m_s.remotePanel;
            ui = {{"soundState", p.soundButton.soundState},
                  {"playState", p.playPause.soundState},
                  {"pitch", static_cast<int>(p.pitchController.value)},
                  {"soundVolume", p.soundController.value}};
        } else {
            ktv::UIStateData d = m_s.singPanelManager->GetNowUIState();
            ui = {{"soundState", d.soundState}, {"playState", d.playState}, {"pitch", d.pitch},
                  {"soundVolume", d.soundVolume}};
        }
        // For a client this is the address held by the connection manager as IpAddress(); in the
        // other roles it is the instance's own LAN address.
        std::string address = Role() == "client" ? m_s.connectionManager->IpAddress()
                                                 : m_s.connectionManager->LocalIPAddress();
        json state = {{"event", "state"},
                      {"role", Role()},
                      {"address", address},
                      {"wait", IdList(pdm.waitSongList)},
                      {"played", IdList(pdm.playedSongList)},
                      {"fav", IdList(pdm.favoriteSongList)},
                      {"now", pdm.nowData ? json(pdm.nowData->id.str()) : json(nullptr)},
                      {"ui", ui}};
        // The box's pairing address for browsers, as its QR code holds it.
        if (m_s.webRemote && m_s.webRemote->Serving()) state["web"] = m_s.webRemote->PairingUrl();
        return state;
    }

    // A song named by "id" (catalogue) or "song" (its text form).
    ktv::SongRef SongArg(const json& in) const {
        // "id" wins when both keys are present. An "id" that isn't a string is passed over, so
        // "song" still gets its chance before the final error.
        if (in.contains("id") && in["id"].is_string()) {
            auto song = ktv::SongDataManager::Instance()->GetSongDataFromAsset(in["id"].get<std::string>());
            if (!song) throw std::runtime_error("no song with id " + in["id"].get<std::string>());
            return song;
        }
        if (in.contains("song")) {
            // "song" may be a string holding the text form or the JSON object itself. An object is
            // dumped back to text so that both go through the same parser.
            std::string text = in["song"].is_string() ? in["song"].get<std::string>() : in["song"].dump();
            std::string error;
            auto song = ktv::SongDataFromJson(text, &error);
            if (!song) throw std::runtime_error("not a song record: " + error);
            // This is a new object even if the catalogue has a song with the same id, so compare
            // such songs by id and not by pointer.
            return std::make_shared<ktv::SongData>(std::move(*song));
        }
        throw std::runtime_error("\"id\" or \"song\" expected");
    }

    // Just JSON integers pass: 2 is accepted, while 2.0 and "2" throw. Handle turns the exception
    // into an error event.
    static int32_t IntArg(const json& in, const char* key) {
        if (!in.contains(key) || !in[key].is_number_integer()) throw std::runtime_error(std::string("\"") + key + "\" must be an integer");
        return in[key].get<int32_t>();
    }
    // Integers count as numbers too, so 3 arrives as 3.0.
    static float FloatArg(const json& in, const char* key) {
        if (!in.contains(key) || !in[key].is_number()) throw std::runtime_error(std::string("\"") + key + "\" must be a number");
        return in[key].get<float>();
    }

    // The page is built completely before the caller hands it on. One bad or unknown id throws and
    // none of the page is added; an empty list gives an empty page.
    std::vector<ktv::SongPageItem> PageArg(const json& in) const {
        if (!in.contains("ids") || !in["ids"].is_array()) throw std::runtime_error("\"ids\" must be a list");
        std::vector<ktv::SongPageItem> items;
        for (auto& id : in["ids"]) {
            if (!id.is_string()) throw std::runtime_error("\"ids\" must hold strings");
            auto song = ktv::SongDataManager::Instance()->GetSongDataFromAsset(id.get<std::string>());
            if (!song) throw std::runtime_error("no song with id " + id.get<std::string>());
            items.push_back({song, true});
        }
        return items;
    }

    // Runs one input line; false when the node should end.
    bool Handle(const std::string& line) {
        // With exceptions turned off, malformed text gives a discarded value, which the next test
        // catches. This matters because the line is parsed outside the try block below.
        json in = json::parse(line, nullptr, false);
        if (in.is_discarded() || !in.is_object() || !in.contains("op") || !in["op"].is_string()) {
            EmitError("not a command: " + line);
            return true;
        }
        std::string op = in["op"];
        auto& pdm = *m_s.playerDataManager;
        auto& panel = *m_s.remotePanel;
        auto& cm = *m_s.connectionManager;
        // Whatever an operation throws as a std::exception becomes an error event prefixed with
        // the op, such as "remove: no song with id 7", and the node goes on with the next line.
        try {
            if (op == "add") pdm.AddSongToWaitList(SongArg(in));
            else if (op == "fav") pdm.AddSongToFavList(SongArg(in));
            else if (op == "sing") m_s.gameManager->StartSing(SongArg(in));
            else if (op == "send") m_s.networkManager->SendDataToServer(*SongArg(in));
            else if (op == "addPage") pdm.AddPageSongToWaitList(PageArg(in));
            else if (op == "favPage") pdm.AddPageSongToFavList(PageArg(in));
            else if (op == "remove") {
                int32_t list = IntArg(in, "list");
                if (!in.contains("id") || !in["id"].is_string()) throw std::runtime_error("\"id\" expected");
                std::string id = in["id"];
                // 0, 1 and 2 pick the wait, played and favourite lists. Another number gives null,
                // which skips the search, and the number still reaches RemoveSongInList unchanged.
                const std::vector<ktv::SongRef>* entries = list == 0 ? &pdm.waitSongList
                                                          : list == 1 ? &pdm.playedSongList
                                                          : list == 2 ? &pdm.favoriteSongList
                                                                      : nullptr;
                // A reference of its own, so the song stays alive while its list entry is being
                // removed.
                ktv::SongRef found;
                if (entries)
                    for (auto& s : *entries)
                        if (s && s->id == id) {
                            found = s;
                            break;
                        }
                // The catalogue is just the fallback. A song added through "song" may be missing
                // from it, so looking there first would make such an entry impossible to remove by
                // id.
                if (!found) found = ktv::SongDataManager::Instance()->GetSongDataFromAsset(id);
                if (!found) throw std::runtime_error("no song with id " + id);
                pdm.RemoveSongInList(found, list);
            } else if (op == "clear") pdm.RemoveAllSongAtList(IntArg(in, "list"));
            else if (op == "top") pdm.MoveSongToTop(IntArg(in, "index"));
            else if (op == "pause") panel.playPause.Set(1);
            else if (op == "resume") panel.playPause.Set(0);
            else if (op == "replay") panel.PressReplay();
            else if (op == "skip") panel.PressStopSing();
            else if (op == "sound") panel.soundButton.Set(IntArg(in, "value"));
            else if (op == "pitch") panel.AdjustPitchServerRpc(FloatArg(in, "value"));
            else if (op == "volume") panel.AdjustSoundServerRpc(FloatArg(in, "value"));
            else if (op == "seek") m_s.singPanelManager->videoProgressBar.TrySkip(FloatArg(in, "value"));
            else if (op == "join") {
                if (!in.contains("address") || !in["address"].is_string()) throw std::runtime_error("\"address\" expected");
                cm.IPAddressChangedByInput(in["address"].get<std::string>());
            } else if (op == "disconnect") cm.Disconnect();
            else if (op == "reset") cm.AllReset();
            else if (op == "rediscover") cm.ManualConnect();
            else if (op == "state") Emit(State());
            else if (op == "quit") {
                // Shutdown happens here, inside the line's handling. The main loop still finishes
                // the current frame after the false, but its own end-of-input shutdown is skipped
                // because running is already off.
                m_s.OnApplicationQuit();
                return false;
            } else EmitError("unknown op: " + op);
        } catch (const std::exception& e) {
            EmitError(op + ": " + e.what());
        }
        return true;
    }

    // Events that have no hook of their own are noticed once per frame.
    void AfterFrame() {
        // Reports changes only. m_joined starts false, so the first event can only be "connected",
        // and a join that is lost again between two calls leaves no event.
        bool joined = m_s.networkManager->IsJoined();
        if (joined != m_joined) {
            m_joined = joined;
            Emit({{"event", joined ? "connected" : "disconnected"}});
        }
    }

private:
    // Not owned: the Services object must outlive the node, which RunNode ensures by declaring it
    // first.
    ktv::Services& m_s;
    bool m_joined = false;
};

// Sets up in a fixed order: options, settings, catalogue file, services, output hooks, Start, then
// the catalogue. Until the services exist, problems go to stderr with exit code 2 for usage or 1
// for an unreadable file; afterwards output is JSON lines.
int RunNode(const Args& argsIn) {
    Args args = argsIn;
    std::string role = ktvtool::TakeOption(args, "--role");
    std::string cataloguePath = ktvtool::TakeOption(args, "--catalogue");
    std::string config = ktvtool::TakeOption(args, "--config");
    // The command's own --config beats the general one. If both are empty, the default-constructed
    // settings are used.
    if (config.empty()) config = ktvtool::Options().configPath;
    if (role != "box" && role != "phone") {
        std::fprintf(stderr, "usage: ktvtool node --role box|phone [--catalogue ASSET] [--config FILE]\n");
        return 2;
    }
    ktv::Settings settings;
    std::string settingsWarning;
    if (!config.empty()) {
        auto loaded = ktv::LoadSettingsFile(config);
        if (!loaded.settings) {
            std::fprintf(stderr, "ktvtool: %s\n", loaded.error.c_str());
            return 1;
        }
        settings = *loaded.settings;
        // Kept back until the log sink is in place, so that the warning comes out as a log event.
        settingsWarning = loaded.warning;
    }
    // Replaces whatever role the settings file holds. This must happen before the settings are
    // moved into the options; "box" on the command line is "tv" in the settings.
    settings.role = role == "box" ? "tv" : "phone";
    ktv::BookHolderSong asset;
    if (!cataloguePath.empty()) {
        std::string error;
        auto read = ktv::ReadCatalogueAsset(cataloguePath, &error);
        if (!read) {
            std::fprintf(stderr, "ktvtool: %s\n", error.c_str());
            return 1;
        }
        // A successful read can still carry a message. It is printed as a warning and the run
        // continues.
        if (!error.empty()) std::fprintf(stderr, "ktvtool: %s\n", error.c_str());
        asset = std::move(*read);
    }

    ktv::Services::Options o;
    // The paths have to be worked out before the next line moves the settings away.
    o.paths = ktv::Paths::FromSettings(settings);
    o.settings = std::move(settings);
    // The catalogue is instead handed over after Start, from the --catalogue asset, or empty
    // without that option.
    o.loadCatalogue = false;
    o.lanStartup = true;
    // One player object fills both fields of the media output. The null video and audio drivers
    // let mpv play with neither a window nor a sound device.
    o.makeMediaOutput = [](ktv::Frame& frame) {
        ktv::MpvVideoPlayer::Options mo;
        mo.vo = "null";
        mo.ao = "null";
        auto player = std::make_shared<ktv::MpvVideoPlayer>(frame, mo);
        return ktv::Services::Options::MediaOutput{player, player};
    };
    ktv::Services s(std::move(o));
    Node node(s);
    s.log.SetEcho(false);
    // The sink and the hooks below are attached before Start so that start-up messages and events
    // reach stdout as well.
    s.log.SetSink([](const ktv::LogRecord& r) {
        Emit({{"event", "log"}, {"level", ktv::LogLevelName(r.level)}, {"text", r.text}});
    });
    s.toast.OnShown.Add([](const std::string& text) { Emit({{"event", "toast"}, {"text", text}}); });
    if (!settingsWarning.empty()) ktv::Debug::LogWarning(settingsWarning);
    s.playerDataManager->OnListAdjust.Add([] { Emit({{"event", "listAdjust"}}); });
    s.Start();
    // The manager gets the address of a local variable. It stays valid because this function ends
    // the process instead of returning.
    ktv::SongDataManager::Instance()->LoadDataFromAsset(&asset);
    s.gameManager->CatalogueLoadCompleted = true;  // both roles go through the start-up step

    // stdin is read on its own thread; each line is handed to the main thread.
    std::mutex inMutex;
    // Filled by the reader thread and emptied by the main loop, both under inMutex.
    std::vector<std::string> pending;
    std::atomic<bool> inputEnded{false};
    // The thread uses this function's locals by reference and is detached. That holds only because
    // no path below returns: the loop leads to _Exit, so don't add an early return after this
    // point.
    std::thread reader([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            {
                std::lock_guard lock(inMutex);
                pending.push_back(line);
            }
            s.netIo->Wake();
        }
        // Set after the last line has been queued. When the main loop sees it and then finds
        // pending empty, no input can be left.
        inputEnded = true;
        s.netIo->Wake();
    });
    reader.detach();

    bool running = true;
    auto last = std::chrono::steady_clock::now();
    // A frame at least every 5 ms, and at once when a message or an input line arrives.
    constexpr auto kFrame = std::chrono::milliseconds(5);
    while (running) {
        // Counted from the time stamp of the previous frame, so the work done in a frame uses up
        // part of its 5 ms: after 3 ms of work, 2 ms are left to wait.
        auto deadline = last + kFrame;
        for (;;) {
            // Microseconds keep the last fraction of the wait. In whole milliseconds a remainder
            // of 0.4 ms would be cut to 0 and the frame would start early.
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || s.netIo->RunOneFor(left)) break;
        }
        // The input lines first: what they send then leaves at the end of this frame, and the
        // keys they press are this frame's.
        std::vector<std::string> lines;
        {
            std::lock_guard lock(inMutex);
            // Swapping keeps the lock short: the reader can queue new lines while this batch runs,
            // and they wait for the next frame.
            lines.swap(pending);
        }
        for (auto& line : lines) {
            if (line.empty()) continue;
            // After "quit" the remaining lines of the batch are dropped.
            if (!node.Handle(line)) {
                running = false;
                break;
            }
        }
        // The frame gets the time that really passed, not a fixed step: a frame 12 ms after the
        // last one is given 0.012.
        auto now = std::chrono::steady_clock::now();
        double dt = std::chrono::duration<double>(now - last).count();
        last = now;
        s.frame.Update(dt);
        node.AfterFrame();
        // End of input shuts down like "quit", but only once the queue is empty. Lines that came
        // in during this frame get another round first.
        if (running && inputEnded) {
            std::lock_guard lock(inMutex);
            if (pending.empty()) {
                s.OnApplicationQuit();
                running = false;
            }
        }
    }
    std::fflush(stdout);
    // _Exit runs no destructors and doesn't flush stdio, hence the flush before it.
    // OnApplicationQuit has already run on both ways out of the loop.
    std::_Exit(0);  // the stdin reader may still block in getline
}

}  // namespace

KTVTOOL_COMMAND("node", "node --role box|phone [--catalogue ASSET] [--config FILE]  headless LAN instance; JSON lines on stdin/stdout",
                RunNode);
