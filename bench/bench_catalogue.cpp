// Catalogue open and queries on a 100k-song generated catalogue (bench_catalogue_sqlite runs
// the same queries as pages, side by side with SQLite).
//   bench_catalogue --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// The fresh-process load re-runs this program as a child that only loads the asset, so its
// peak resident memory is the catalogue's and the program's, not the generator's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "services/Services.h"
#include "catalogue/CatalogueAsset.h"
#include "catalogue/CatalogueGenerator.h"
#include "catalogue/SongDataManager.h"

namespace {

using namespace ktv;

constexpr size_t kSongs = 100000;

// Finds the line of /proc/self/status that begins with key and parses the number after it: "VmHWM:
// 5120 kB" gives 5120, as atol skips leading blanks and stops at the unit. Returns -1 when no line
// matches.
long StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

// The generated catalogue the benchmarks share: written to a directory named after the process id,
// then opened again and loaded into the manager. The constructor ends the program unless all
// 100,000 songs come back, so Sample() can take index 100,000 / 2 + 777 = 50,777 without a check.
struct Catalogue {
    std::filesystem::path dir;
    std::string assetPath;
    std::unique_ptr<Services> services;
    BookHolderSong asset;
    SongDataManager* manager = nullptr;

    Catalogue() {
        dir = std::filesystem::temp_directory_path() / ("ktv-bench-catalogue-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        assetPath = (dir / "BookHolderSong.asset").string();
        {
            // In a block of its own, so the generator's records are freed before the asset is
            // opened and loaded.
            BookHolderSong generated = GenerateCatalogue(kSongs, 1);
            std::string error;
            if (!WriteCatalogueAsset(assetPath, generated, &error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                std::exit(1);
            }
        }
        Services::Options o;
        o.paths = Paths::UnderRoot(dir.string());
        services = std::make_unique<Services>(std::move(o));
        std::string error;
        asset = *OpenCatalogueAsset(assetPath, &error);
        manager = SongDataManager::Instance();
        manager->LoadDataFromAsset(&asset);
        if (manager->aAssetDataDic.size() != kSongs) {
            std::fprintf(stderr, "loaded %zu of %zu songs\n", manager->aAssetDataDic.size(), kSongs);
            std::exit(1);
        }
    }
    ~Catalogue() {
        // The error_code overload keeps a filesystem error from throwing out of the destructor; a
        // failed clean-up is ignored.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // A song from the middle of the catalogue supplies realistic search texts.
    const SongData& Sample() const { return *manager->aAssetDataDic[kSongs / 2 + 777]; }
};

// Built on the first call and shared from then on. The --load-child branch of main returns before
// anything calls this, so the child never builds it.
Catalogue& C() {
    static Catalogue c;
    return c;
}

// The first `chars` UTF-8 characters of text.
std::string Head(std::string_view text, size_t chars) {
    // Steps over a lead byte, then its continuation bytes (10xxxxxx). For "點歌" and chars = 1, i
    // goes from 0 to 1 to 3 and three bytes are returned; a plain byte count could split a
    // character. A text with fewer characters comes back whole.
    size_t i = 0;
    for (size_t n = 0; n < chars && i < text.size(); ++n) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return std::string(text.substr(0, i));
}

int LoadChild(const char* path) {
    // VmHWM is a peak, so it is read before Services and the load can raise it, and the parent
    // subtracts it. Services is built before the clock starts: it counts in the memory difference
    // but not in the milliseconds.
    long baseline = StatusKb("VmHWM:");
    Services::Options o;
    o.paths = Paths::UnderRoot(std::filesystem::temp_directory_path().string());
    Services services(std::move(o));
    auto start = std::chrono::steady_clock::now();
    std::string error;
    auto asset = OpenCatalogueAsset(path, &error);
    if (!asset) return 1;
    SongDataManager::Instance()->LoadDataFromAsset(&*asset);
    asset.reset();  // as the loader does: the catalogue holds the records
    std::vector<SongRef> page;
    SongDataManager::Instance()->ViewSongDataWithSearch("a").Page(0, 7, page);  // the first initials query
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The parent's sscanf expects these four fields in this order: milliseconds, peak kB before,
    // peak kB after, songs. An asset that does not open prints nothing, which the parent takes as
    // a failure.
    std::printf("%f %ld %ld %zu\n", ms, baseline, StatusKb("VmHWM:"), SongDataManager::Instance()->aAssetDataDic.size());
    return 0;
}

void BM_AssetLoadFreshProcess(benchmark::State& state) {
    // Calling C() ahead of the timing loop keeps the generating of the asset out of the figure.
    const std::string& path = C().assetPath;
    char self[4096];
    // readlink adds no terminator, so one byte of the buffer is kept back for the one written
    // below.
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        state.SkipWithError("no /proc/self/exe");
        return;
    }
    self[n] = '\0';
    std::string cmd = std::string("'") + self + "' --load-child '" + path + "'";
    double ms = 0, baseline = 0, peak = 0;
    for (auto _ : state) {
        FILE* p = ::popen(cmd.c_str(), "r");
        char line[256] = {};
        bool ok = p && std::fgets(line, sizeof line, p);
        if (p) ::pclose(p);
        size_t songs = 0;
        // A child that did not start, printed nothing or loaded another number of songs stops the
        // benchmark instead of giving a figure.
        if (!ok || std::sscanf(line, "%lf %lf %lf %zu", &ms, &baseline, &peak, &songs) != 4 || songs != kSongs) {
            state.SkipWithError("child load failed");
            return;
        }
    }
    // Each iteration overwrites these values, so the counters show the last of the three children.
    // load_ms is the child's own clock; the benchmark's time also covers starting and ending the
    // process.
    state.counters["load_ms"] = ms;
    state.counters["peak_rss_MB"] = peak / 1024.0;
    state.counters["before_load_rss_MB"] = baseline / 1024.0;
    state.counters["catalogue_MB"] = (peak - baseline) / 1024.0;
}
BENCHMARK(BM_AssetLoadFreshProcess)->Unit(benchmark::kMillisecond)->Iterations(3);

// In-process open and load: the file is mapped already, so this is the warm figure.
void BM_AssetLoad(benchmark::State& state) {
    const std::string& path = C().assetPath;
    for (auto _ : state) {
        std::string error;
        auto asset = OpenCatalogueAsset(path, &error);
        // Declared after the asset and so destroyed before it. Both go at the end of each
        // iteration, so tearing them down is timed too.
        SongDataManager manager;
        manager.LoadDataFromAsset(&*asset);
        benchmark::DoNotOptimize(manager.aAssetDataDic.size());
    }
}
BENCHMARK(BM_AssetLoad)->Unit(benchmark::kMillisecond);

// Times fn on the shared manager, which is fetched before the loop so that building it is not
// measured. The counter holds the size of the last result, to show how much the query found.
template <typename Fn>
void Query(benchmark::State& state, Fn fn) {
    SongDataManager& m = *C().manager;
    size_t results = 0;
    for (auto _ : state) results = fn(m);
    state.counters["results"] = double(results);
}

void BM_SearchLatin(benchmark::State& state) {
    // Cut by bytes, one per Latin letter: "abcd" with argument 2 becomes "AB". substr returns a
    // shorter text whole.
    std::string text = C().Sample().title_pinyin_first_char.str().substr(0, size_t(state.range(0)));
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));  // the typed text is folded
    state.SetLabel(text);
    Query(state, [&](SongDataManager& m) { return m.GetSongDataWithSearch(text).size(); });
}
BENCHMARK(BM_SearchLatin)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

void BM_SearchZhuyin(benchmark::State& state) {
    // Zhuyin symbols take three bytes each in UTF-8, so the cut goes by characters: argument 2
    // gives six bytes.
    std::string text = Head(C().Sample().title_zhuyin_first_char.view(), size_t(state.range(0)));
    state.SetLabel(text);
    Query(state, [&](SongDataManager& m) { return m.GetSongDataWithSearch(text).size(); });
}
BENCHMARK(BM_SearchZhuyin)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_SearchEmptyText(benchmark::State& state) {
    Query(state, [](SongDataManager& m) { return m.GetSongDataWithSearch("").size(); });
}
BENCHMARK(BM_SearchEmptyText)->Unit(benchmark::kMicrosecond);

void BM_SingerSearch(benchmark::State& state) {
    // Unlike the song search above, this text goes in with the case the catalogue stores.
    std::string text = C().Sample().singer_pinyin_first_char.str().substr(0, size_t(state.range(0)));
    state.SetLabel(text);
    Query(state, [&](SongDataManager& m) { return m.GetSortDataWithSearch(text).size(); });
}
BENCHMARK(BM_SingerSearch)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_SingerSearchZhuyin(benchmark::State& state) {
    std::string text = Head(C().Sample().singer_zhuyin_first_char.view(), 1);
    state.SetLabel(text);
    Query(state, [&](SongDataManager& m) { return m.GetSortDataWithSearch(text).size(); });
}
BENCHMARK(BM_SingerSearchZhuyin)->Unit(benchmark::kMicrosecond);

void BM_FullSearch(benchmark::State& state) {
    std::string text = Head(C().Sample().title.view(), size_t(state.range(0)));
    state.SetLabel(text);
    Query(state, [&](SongDataManager& m) { return m.GetSongDataWithFullSearch(text).size(); });
}
BENCHMARK(BM_FullSearch)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_FullSearchLatin(benchmark::State& state) {
    Query(state, [](SongDataManager& m) { return m.GetSongDataWithFullSearch("a").size(); });
}
BENCHMARK(BM_FullSearchLatin)->Unit(benchmark::kMicrosecond);

void BM_FullSearchEmptyText(benchmark::State& state) {
    Query(state, [](SongDataManager& m) { return m.GetSongDataWithFullSearch("").size(); });
}
BENCHMARK(BM_FullSearchEmptyText)->Unit(benchmark::kMicrosecond);

void BM_AllSongs(benchmark::State& state) {
    Query(state, [](SongDataManager& m) { return m.GetAllSong().size(); });
}
BENCHMARK(BM_AllSongs)->Unit(benchmark::kMicrosecond);

void BM_NewSongs(benchmark::State& state) {
    Query(state, [](SongDataManager& m) { return m.GetSongDataOrderByAddDate().size(); });
}
BENCHMARK(BM_NewSongs)->Unit(benchmark::kMicrosecond);

void BM_NewRanking(benchmark::State& state) {
    Query(state, [](SongDataManager& m) { return m.GetSongDataOrderByAddDateAndCount().size(); });
}
BENCHMARK(BM_NewRanking)->Unit(benchmark::kMicrosecond);

void BM_MostRequested(benchmark::State& state) {
    Query(state, [](SongDataManager& m) { return m.GetSongDataOrderByRequestCount().size(); });
}
BENCHMARK(BM_MostRequested)->Unit(benchmark::kMicrosecond);

// A count reply arrived before each query: the ranked lists are rebuilt.
void BM_RankedAfterCountChange(benchmark::State& state) {
    int32_t id = std::atoi(C().Sample().id.c_str());
    int32_t count = 0;
    bool byDate = state.range(0) != 0;
    Query(state, [&](SongDataManager& m) {
        // ++count gives the same song a new value on each call of a run, so no update repeats the
        // one before it. The time covers the update and the list that follows.
        m.SetSongRequestData({0, id, ++count});
        return byDate ? m.GetSongDataOrderByAddDateAndCount().size() : m.GetSongDataOrderByRequestCount().size();
    });
    state.SetLabel(byDate ? "new ranking" : "most requested");
}
BENCHMARK(BM_RankedAfterCountChange)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Categories(benchmark::State& state) {
    // The arguments 1 to 4 are cast straight to SortType, so renumbering that enum changes what is
    // measured.
    auto type = static_cast<SortType>(state.range(0));
    state.SetLabel(SortTypeName(type));
    Query(state, [&](SongDataManager& m) { return m.GetSortDatas(type).size(); });
}
BENCHMARK(BM_Categories)->DenseRange(1, 4)->Unit(benchmark::kMicrosecond);

void BM_SongsOfCategory(benchmark::State& state) {
    auto type = static_cast<SortType>(state.range(0));
    const SongData& s = C().Sample();
    // A type with no branch here gets an empty Str. So does Tallent until the block below finds a
    // tag, and it stays empty if there is none.
    Str value = type == SortType::Singer ? s.singer
              : type == SortType::Language ? s.language
              : type == SortType::Area ? s.area
              : type == SortType::Mood ? s.mood
                                       : Str();
    if (type == SortType::Tallent) {  // the sample may have no tag: take the first tag there is
        auto& tags = C().manager->GetSortDatas(SortType::Tallent);
        if (!tags.empty()) value = tags.front().targetValue;
    }
    state.SetLabel(SortTypeName(type) + " " + value.str());
    Query(state, [&](SongDataManager& m) { return m.GetSorgDataBySort(type, value).size(); });
}
BENCHMARK(BM_SongsOfCategory)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

void BM_AllSingers(benchmark::State& state) {
    Query(state, [](SongDataManager& m) { return m.GetSingerData().size(); });
}
BENCHMARK(BM_AllSingers)->Unit(benchmark::kMicrosecond);

void BM_SingersOfKind(benchmark::State& state) {
    Str sex = C().Sample().sex;
    state.SetLabel(sex.str());
    Query(state, [&](SongDataManager& m) { return m.GetSingerData(sex).size(); });
}
BENCHMARK(BM_SingersOfKind)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the argument check: ReportUnrecognizedArguments would reject --load-child
    // and the child would end with 1.
    if (argc == 3 && std::string(argv[1]) == "--load-child") return LoadChild(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
