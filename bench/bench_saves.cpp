// Saving and loading 1,000 favourites (catalogue-like songs), as going to the background and
// the next start do. Goal: save + load <= 20 ms. The save includes its fsync and rename.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "services/Services.h"
#include "catalogue/CatalogueGenerator.h"
#include "platform/FileKeyStore.h"
#include "support/RecordingPlatform.h"
#include "queue/NrbfSaveData.h"
#include "queue/SaveSystem.h"

using namespace ktv;

namespace {

// The directory is emptied before the services start and removed at the end, so saves or keys left
// by an earlier run cannot affect this one.
struct Fixture {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "ktv-bench-saves";
    std::unique_ptr<Services> services;
    BookHolderSong asset;
    FavSaveData fav;
    Fixture() {
        std::filesystem::remove_all(dir);
        Services::Options o;
        o.paths = Paths::UnderRoot(dir.string());
        // The key store's path comes from the same Paths as the saves.
        o.keyStore = std::make_shared<FileKeyStore>(o.paths.keyStorePath);
        o.platformHost = std::make_shared<RecordingPlatformHost>();
        services = std::make_unique<Services>(std::move(o));
        asset = GenerateCatalogue(1000, 7);
        // These 1,000 songs are the count that the load check below expects.
        fav.favSongListToSave = asset.songDatas;
    }
    // The services go first, while their directory still exists; left to the member's own
    // destruction, they would outlive it.
    ~Fixture() {
        services.reset();
        std::filesystem::remove_all(dir);
    }
};

Fixture& F() {
    static Fixture f;
    return f;
}

void BM_SaveAndLoad1000Favourites(benchmark::State& state) {
    Fixture& f = F();
    for (auto _ : state) {
        // The save comes first because the load reads what it wrote. SkipWithError does not leave
        // the body: the rest of this pass still runs, then the loop ends.
        if (!SaveSystem::SaveFavData(f.fav)) state.SkipWithError("save failed");
        auto back = SaveSystem::LoadFavData();
        if (!back || back->favSongListToSave.size() != 1000) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(back);
    }
    // Taken after the loop, so looking up the size is not timed.
    state.counters["file_bytes"] = double(std::filesystem::file_size(SaveSystem::PathOf(SaveSystem::kFavFile)));
}
// Wall time is used because waiting for the disk takes hardly any CPU time and would otherwise be
// missed.
BENCHMARK(BM_SaveAndLoad1000Favourites)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10)
    ->ReportAggregatesOnly(true);

// The parts: the codec alone (no disk), then each direction with the disk.
void BM_Encode1000Favourites(benchmark::State& state) {
    Fixture& f = F();
    for (auto _ : state) benchmark::DoNotOptimize(NrbfSaveData::Encode(f.fav, nullptr));
}
BENCHMARK(BM_Encode1000Favourites)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_Decode1000Favourites(benchmark::State& state) {
    Fixture& f = F();
    // Encoded once ahead of the loop, so only decoding is timed.
    auto bytes = *NrbfSaveData::Encode(f.fav, nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(NrbfSaveData::Decode(bytes, nullptr));
}
BENCHMARK(BM_Decode1000Favourites)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_Save1000Favourites(benchmark::State& state) {
    Fixture& f = F();
    // Each pass writes the same favourites again, with no load after it; set against the combined
    // figure, this shows roughly what loading adds.
    for (auto _ : state) benchmark::DoNotOptimize(SaveSystem::SaveFavData(f.fav));
}
BENCHMARK(BM_Save1000Favourites)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
