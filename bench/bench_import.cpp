// The workbook import of a 100k-song catalogue (goal: at most 5 s), with its parts: reading
// the sheet alone, and generating the synthetic catalogue the workbook is made from.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "catalogue/CatalogueGenerator.h"
#include "catalogue/ReadExcel.h"
#include "catalogue/XlsxReader.h"

using namespace ktv;

namespace {

// Both the generator calls and the import's size check use this count; the 100k in the benchmark
// names is plain text and does not follow it.
constexpr size_t kSongs = 100000;

// The workbook is written once per run; writing it is not what is measured.
struct Workbook {
    // The process id keeps runs going on at the same time from overwriting or deleting each
    // other's workbook.
    std::string path = (std::filesystem::temp_directory_path() /
                        ("ktv-bench-import-" + std::to_string(::getpid()) + ".xlsx"))
                           .string();
    Workbook() {
        BookHolderSong songs = GenerateCatalogue(kSongs, 1);
        std::string error;
        if (!ReadExcel::WriteWorkbook(path, songs.songDatas, &error)) {
            std::fprintf(stderr, "cannot write the benchmark workbook: %s\n", error.c_str());
            std::exit(1);
        }
    }
    ~Workbook() {
        // The error_code overload reports failure without throwing; an exception leaving a
        // destructor would end the program.
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

// Built on the first call and shared after that, so a run filtered to the generator alone writes
// no workbook. Callers fetch it before their timing loop, which keeps the writing out of the
// figures.
const Workbook& TheWorkbook() {
    static Workbook w;
    return w;
}

void BM_ReadExcel100k(benchmark::State& state) {
    const Workbook& w = TheWorkbook();
    size_t songs = 0;
    for (auto _ : state) {
        ReadExcel::Result r = ReadExcel::SelectSongData(w.path);
        // An import that loses songs counts as failed, not as fast.
        if (!r.ok || r.songDatas.size() != kSongs) state.SkipWithError(("import failed: " + r.error).c_str());
        songs = r.songDatas.size();
        benchmark::DoNotOptimize(r.songDatas.data());
    }
    state.counters["songs"] = static_cast<double>(songs);
    // Decimal megabytes: a file of 25,000,000 bytes shows as 25.
    state.counters["workbook_MB"] = static_cast<double>(std::filesystem::file_size(w.path)) / 1e6;
}
BENCHMARK(BM_ReadExcel100k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_XlsxReaderOpen100k(benchmark::State& state) {
    const Workbook& w = TheWorkbook();
    for (auto _ : state) {
        // A new reader each iteration, so its construction and destruction are timed along with
        // Open.
        XlsxReader reader;
        std::string error;
        if (!reader.Open(w.path, &error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(reader.RowCount());
    }
}
BENCHMARK(BM_XlsxReaderOpen100k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GenerateCatalogue100k(benchmark::State& state) {
    for (auto _ : state) {
        BookHolderSong songs = GenerateCatalogue(kSongs, 1);
        benchmark::DoNotOptimize(songs.songDatas.data());
    }
}
BENCHMARK(BM_GenerateCatalogue100k)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
