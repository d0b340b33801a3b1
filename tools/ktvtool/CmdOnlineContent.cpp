// ktvtool search-online / resolve / diagnose / download: the online video search, the stream
// resolution, the network diagnostics and a song file download against the configured
// servers, driven by frames as the application drives them.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Command.h"
#include "app/Paths.h"
#include "services/Services.h"
#include "app/Settings.h"
#include "catalogue/BookHolderSong.h"
#include "catalogue/CatalogueAsset.h"
#include "catalogue/SongDataJson.h"
#include "catalogue/SongDataManager.h"
#include "online/ftp/FTPDownloader.h"
#include "online/ftp/FTPThreadPool.h"
#include "online/invidious/InvidiousManager.h"
#include "online/invidious/InvidiousMediaPlayer.h"
#include "online/NetworkPanel.h"
#include "online/web/WebRequestEngine.h"
#include "remote/ConnectionManager.h"

using namespace ktv;

namespace {

// Real seconds allowed for one Drive call. Frame time may run faster than this, as Drive shows.
constexpr double kGuardSeconds = 120;

// Frames until done() holds, waiting on the transfers or the pool between them; false when
// the guard ran out first.
bool Drive(Services& s, const std::function<bool()>& done) {
    auto engine = WebRequestEngine::Current();
    auto pool = FTPThreadPool::Current();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kGuardSeconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Web transfers are waited on first, and the pool only when none is pending. With neither,
        // frames follow each other without a pause, each counting as 1/60 s: 600 of them pass as
        // 10 seconds of frame time in far less real time, so frame timers run out early while the
        // guard doesn't.
        if (engine->Pending() > 0) engine->WaitForActivity(20);
        else if (pool->Busy() > 0) pool->WaitIdle(20);
        s.frame.Update(1.0 / 60);
    }
    return true;
}

// The limit itself is excluded: with limit 4, "3" passes while "4", "-1" and "2x" are refused. A
// number too large for long is capped by strtol and then fails the limit test. out is written only
// on success, so a field keeps its value otherwise.
bool ParseIndex(const std::string& text, int limit, int& out) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || v < 0 || v >= limit) return false;
    out = static_cast<int>(v);
    return true;
}

// The asset of --asset loaded into the run's catalogue; false (with a message) when unreadable.
bool LoadAsset(const std::string& path, BookHolderSong& asset) {
    std::string error;
    auto read = ReadCatalogueAsset(path, &error);
    if (!read) {
        std::fprintf(stderr, "ktvtool: %s\n", error.c_str());
        return false;
    }
    // The read worked but left a message, which is shown as a warning.
    if (!error.empty()) std::fprintf(stderr, "ktvtool: %s\n", error.c_str());
    asset = std::move(*read);
    // The manager is given the caller's object, not a local one. The commands therefore keep asset
    // in a variable of their own that lasts through the later lookups.
    SongDataManager::Instance()->LoadDataFromAsset(&asset);
    return true;
}

int SearchOnline(ktvtool::Args args) {
    const char* usage =
        "usage: ktvtool search-online TEXT [--toggle music|backing|dj|tiktok ...] [--date 0-3] [--duration 0-2]\n";
    // The services are made before the options are read because the options are written straight
    // into the search manager's fields. A usage error therefore comes after this set-up.
    auto services = ktvtool::MakeServices();
    Services& s = *services;
    InvidiousManager& search = *s.invidiousManager;
    // TakeOption takes one occurrence per call, so the loop goes on until it returns an empty
    // string. "--toggle dj --toggle music" switches on entries 2 and 0.
    for (std::string toggle = ktvtool::TakeOption(args, "--toggle"); !toggle.empty();
         toggle = ktvtool::TakeOption(args, "--toggle")) {
        // A name's place here is its index in search.toggles, so the two orders must stay the
        // same.
        static const char* kNames[] = {"music", "backing", "dj", "tiktok"};
        bool known = false;
        for (size_t i = 0; i < 4; ++i)
            if (toggle == kNames[i]) search.toggles[i] = known = true;
        if (!known) {
            std::fprintf(stderr, "ktvtool: unknown toggle \"%s\"\n%s", toggle.c_str(), usage);
            return 2;
        }
    }
    std::string date = ktvtool::TakeOption(args, "--date");
    std::string duration = ktvtool::TakeOption(args, "--duration");
    // An option that is absent skips ParseIndex and leaves the field as the manager set it. At
    // most one argument, the search text, may remain.
    if ((!date.empty() && !ParseIndex(date, 4, search.dateDropdownField)) ||
        (!duration.empty() && !ParseIndex(duration, 3, search.durationDropdownField)) || args.size() > 1) {
        std::fputs(usage, stderr);
        return 2;
    }
    if (s.settings.searchHost.empty()) {
        std::fprintf(stderr, "ktvtool: search-online: no video.search_host in the settings\n");
        return 2;
    }
    search.searchField = args.empty() ? std::string() : args[0];
    bool shown = false;
    // Stands in for the application's result list. Songs go to stdout, one per line, and the count
    // goes to stderr, so the output can be piped. The hook is set before Search() so that no
    // result is missed.
    search.links.loadYoutubeDataList = [&](std::vector<SongRef>& songs, const std::string& pageType) {
        shown = true;
        std::fprintf(stderr, "%s: %zu videos\n", pageType.c_str(), songs.size());
        for (const SongRef& song : songs) std::printf("%s\n", SongDataToJson(*song).c_str());
    };
    // Remembered so that a toast shown before the search isn't reported as its outcome.
    uint64_t toastsBefore = s.toast.ShownCount();
    search.Search();
    // The search or its watchdog hides the overlay; a late reply after the watchdog is not waited for.
    Drive(s, [&] { return !search.LoadingPage.activeSelf() && !search.Searching(); });
    // Drive's result isn't needed, since shown tells whether a list arrived. An empty list counts
    // too and gives exit code 0.
    if (!shown && s.toast.ShownCount() > toastsBefore) std::fprintf(stderr, "%s\n", s.toast.Text().c_str());
    return shown ? 0 : 1;
}

int Resolve(ktvtool::Args args) {
    const char* usage = "usage: ktvtool resolve VIDEOID [--proxy never|if-needed|always] [--itag N] [--no-probe]\n";
    auto services = ktvtool::MakeServices();
    Services& s = *services;
    InvidiousMediaPlayer& player = *s.invidiousMediaPlayer;
    std::string proxy = ktvtool::TakeOption(args, "--proxy");
    // "if-needed" and a missing option both leave the player's setting untouched.
    if (proxy == "never") player.ProxyVideo = InvidiousMediaPlayer::ProxyVideoType::Never;
    else if (proxy == "always") player.ProxyVideo = InvidiousMediaPlayer::ProxyVideoType::Always;
    else if (!proxy.empty() && proxy != "if-needed") {
        std::fputs(usage, stderr);
        return 2;
    }
    player.Itag = ktvtool::TakeOption(args, "--itag");
    if (ktvtool::TakeFlag(args, "--no-probe")) player.CheckForBlockedStreams = false;
    if (args.size() != 1) {
        std::fputs(usage, stderr);
        return 2;
    }
    // Optionals tell "not called yet" apart from a call with an empty string.
    std::optional<std::string> announced, failure;
    // Both hooks are in place before playback is requested, so an answer given during that call is
    // caught too.
    player.OnUrlPrepared.Add([&](const std::string& url) { announced = url; });
    player.links.errorOnPlay = [&](const std::string& exception) { failure = exception; };
    player.PlayInvidiousPlayer(args[0]);
    // The third condition covers a resolution that ends without calling either hook. That case is
    // reported below as "no address".
    if (!Drive(s, [&] { return announced || failure || !player.Resolving(); })) {
        std::fprintf(stderr, "ktvtool: resolve: no answer within %.0f s\n", kGuardSeconds);
        return 1;
    }
    // If both hooks were called, the address wins and the command succeeds.
    if (announced) {
        std::printf("%s\n", announced->c_str());
        return 0;
    }
    std::fprintf(stderr, "ktvtool: resolve: %s\n", failure ? failure->c_str() : "no address");
    return 1;
}

int Diagnose(ktvtool::Args args) {
    std::string assetPath = ktvtool::TakeOption(args, "--asset");
    if (!args.empty()) {
        std::fprintf(stderr, "usage: ktvtool diagnose [--asset ASSET]\n");
        return 2;
    }
    auto services = ktvtool::MakeServices();
    Services& s = *services;
    BookHolderSong asset;
    if (!assetPath.empty() && !LoadAsset(assetPath, asset)) return 1;
    // This panel belongs to the command and isn't the one of the services, so its link to the
    // local address is wired by hand. The services are declared earlier and so outlive it.
    NetworkPanel panel(s.focus);
    ConnectionManager* connection = s.connectionManager.get();
    panel.links.localIPAddress = [connection] { return connection->LocalIPAddress(); };
    panel.CheckAllInternet();
    // Running out of time isn't fatal here: the message is printed, then the report with whatever
    // the panel's fields hold, and the exit code is still 0.
    if (!Drive(s, [&] { return !panel.Checking(); })) {
        std::fprintf(stderr, "ktvtool: diagnose: checks still running after %.0f s\n", kGuardSeconds);
    }
    std::printf("lan: %s\nlocal ip: %s\ndns: %s\ninternet: %s\ndata center: %s\nsong database: %s\n",
                panel.lanCheck.c_str(), panel.localIPCheck.c_str(), panel.dnsCheck.c_str(), panel.internetCheck.c_str(),
                panel.dataCenterCheck.c_str(), panel.songDatabaseCheck.c_str());
    return 0;
}

int DownloadCommand(ktvtool::Args args) {
    const char* usage = "usage: ktvtool download SONGID --asset ASSET\n";
    std::string assetPath = ktvtool::TakeOption(args, "--asset");
    if (assetPath.empty() || args.size() != 1) {
        std::fputs(usage, stderr);
        return 2;
    }
    auto services = ktvtool::MakeServices();
    Services& s = *services;
    // Checked before the asset is read, so a missing host is reported without loading a catalogue.
    if (s.settings.ftpHost.empty()) {
        std::fprintf(stderr, "ktvtool: download: no content.ftp_host in the settings\n");
        return 2;
    }
    BookHolderSong asset;
    if (!LoadAsset(assetPath, asset)) return 1;
    // The download needs the full song record, so the id has to be in the given asset.
    SongRef song = SongDataManager::Instance()->GetSongDataFromAsset(args[0]);
    if (!song) {
        std::fprintf(stderr, "ktvtool: download: no song %s in the catalogue\n", args[0].c_str());
        return 1;
    }
    // Set by the first callback with the path of the song file, and left empty if that callback
    // isn't called.
    std::optional<std::string> local;
    // Starting at -1 makes the first report print even at 0. After that a line needs a gain of
    // 0.1: of 0, 0.04 and 0.11, the first and last print as 0% and 11%.
    float lastShown = -1;
    TaskHandle task = s.frame.Start(
        FTPDownloader::DownloadFTPInThreadPool(
            *song, [&](const std::string& path) { local = path; },
            [&](float progress) {
                if (progress - lastShown >= 0.1f) {
                    lastShown = progress;
                    std::fprintf(stderr, "%3.0f%%\n", progress * 100);
                }
            }),
        "download");
    // The task ending says nothing about success; the two checks below decide that.
    if (!Drive(s, [&] { return !task.Running(); })) {
        std::fprintf(stderr, "ktvtool: download: not done within %.0f s\n", kGuardSeconds);
        return 1;
    }
    if (!local) return 1;  // refused before it started; the log says why
    std::error_code ec;
    // A path alone doesn't prove that the file arrived, so the disk is checked. The error_code
    // form makes a failed lookup count as "not fetched" instead of throwing.
    if (!std::filesystem::is_regular_file(*local, ec)) {
        std::fprintf(stderr, "ktvtool: download: %s was not fetched\n", local->c_str());
        return 1;
    }
    std::printf("%s\n", local->c_str());
    return 0;
}

}  // namespace

KTVTOOL_COMMAND("search-online",
                "search-online TEXT [--toggle music|backing|dj|tiktok ...] [--date N] [--duration N]   (prints the "
                "result songs as text forms)",
                SearchOnline);
KTVTOOL_COMMAND("resolve", "resolve VIDEOID [--proxy never|if-needed|always] [--itag N]   (prints the announced address)",
                Resolve);
KTVTOOL_COMMAND("diagnose", "diagnose [--asset ASSET]   (prints the six network checks)", Diagnose);
KTVTOOL_COMMAND("download", "download SONGID --asset ASSET   (fetches the song file into the download folder)",
                DownloadCommand);
