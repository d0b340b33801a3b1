// 1,000 mixed queue operations on a 100k-song catalogue, as a busy evening sends them.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "services/Services.h"
#include "catalogue/CatalogueGenerator.h"
#include "catalogue/SongDataManager.h"
#include "support/RecordingPlatform.h"
#include "queue/PlayerDataManager.h"

using namespace ktv;

namespace {

// Holds the services and the generated songs for the whole run; the benchmark draws its songs
// straight from asset.
struct Fixture {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "ktv-bench-queue";
    std::unique_ptr<Services> services;
    BookHolderSong asset;
    Fixture() {
        Services::Options o;
        o.paths = Paths::UnderRoot(dir.string());
        o.platformHost = std::make_shared<RecordingPlatformHost>();
        services = std::make_unique<Services>(std::move(o));
        asset = GenerateCatalogue(100000, 1);
        SongDataManager::Instance()->LoadDataFromAsset(&asset);
    }
};

Fixture& F() {
    // Built on the first call, ahead of the timed loop, and kept, since the library may call the
    // benchmark function several times while it settles the iteration count.
    static Fixture f;
    return f;
}

void BM_QueueOperations(benchmark::State& state) {
    Fixture& f = F();
    PlayerDataManager& pdm = *f.services->playerDataManager;
    const auto& songs = f.asset.songDatas;
    // A xorshift generator with a fixed seed, so each call of this function replays the same
    // draws. The seed must not be zero, because the shifts and xors would then yield zero forever.
    uint64_t x = 88172645463325252ull;
    auto next = [&] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    for (auto _ : state) {
        // Every iteration starts from empty lists; otherwise later ones would work on ever longer
        // lists and the time would depend on the iteration count.
        pdm.waitSongList.clear();
        pdm.playedSongList.clear();
        pdm.favoriteSongList.clear();
        for (int i = 0; i < 1000; ++i) {
            const SongRef& s = songs[next() % songs.size()];
            // Three of the eight values add to the waiting list, so about 375 of the 1,000
            // operations do.
            switch (next() % 8) {
                case 0:
                case 1:
                case 2: pdm.AddSongToWaitList(s); break;
                case 3: pdm.AddSongToFavList(s); break;
                case 4:
                    // The guard also keeps the modulo from dividing by zero. A draw that finds too
                    // short a list still counts as one of the 1,000.
                    if (pdm.waitSongList.size() > 1)
                        pdm.MoveSongToTop(static_cast<int32_t>(next() % pdm.waitSongList.size()));
                    break;
                case 5:
                    if (!pdm.waitSongList.empty()) pdm.RemoveSongInList(pdm.waitSongList[next() % pdm.waitSongList.size()], 0);
                    break;
                case 6:
                    if (!pdm.waitSongList.empty()) pdm.AddSongToPlayedList(pdm.waitSongList.front());
                    break;
                case 7: {
                    std::vector<SongPageItem> page;
                    // Songs are drawn independently, so a page may hold one twice.
                    for (int k = 0; k < 8; ++k) page.push_back({songs[next() % songs.size()], true});
                    pdm.AddPageSongToFavList(page);
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(pdm.waitSongList.size());
    }
}
BENCHMARK(BM_QueueOperations)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
