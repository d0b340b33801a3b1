// `import`: build the catalogue asset from the workbook; `gen-catalogue`: a synthetic catalogue.
#include <charconv>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "Command.h"
#include "services/Services.h"
#include "app/Settings.h"
#include "catalogue/CatalogueAsset.h"
#include "catalogue/CatalogueGenerator.h"
#include "catalogue/ReadExcel.h"

namespace {

using ktvtool::Args;

// The size test runs first because the subtraction is unsigned and would wrap on a shorter string.
// With "a.xlsx" and ".xlsx" the compare starts at 6 - 5 = 1 and matches.
bool EndsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

template <typename T>
bool ParseNumber(const std::string& text, T& out) {
    // from_chars stops at the first character it can't use, so success also needs ptr to reach the
    // end: "12a" stops at 'a' and is refused. On such input out may already hold 12, so callers
    // must not use it after false.
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

constexpr const char* kImportUsage = "import [WORKBOOK.xlsx] -o ASSET   build the catalogue asset from the workbook";
constexpr const char* kGenUsage =
    "gen-catalogue N [--seed S] -o OUT.xlsx|OUT.asset   write a synthetic catalogue of N songs";

int Import(const Args& input) {
    Args args = input;
    std::string out = ktvtool::TakeOption(args, "-o");
    // TakeOption has already removed -o and its value, so at most the workbook may be left. A
    // leading dash marks an option this command doesn't know, which must not be taken for a file
    // name.
    if (out.empty() || args.size() > 1 || (!args.empty() && args[0].starts_with("-"))) {
        std::fprintf(stderr, "usage: ktvtool %s\n", kImportUsage);
        return 2;
    }
    auto services = ktvtool::MakeServices();
    // Without a workbook argument: the application's own workbook in the streaming assets.
    std::string workbook = args.empty() ? ktv::ReadExcel::WorkbookPath() : args[0];
    ktv::ReadExcel::Result r = ktv::ReadExcel::SelectSongData(workbook);
    if (!r.ok) {
        std::fprintf(stderr, "ktvtool import: %s: %s\n", workbook.c_str(), r.error.c_str());
        return 1;
    }
    // Only the song list is moved out of r; r.skipped is still read for the closing message.
    ktv::BookHolderSong asset{std::move(r.songDatas)};
    std::string error;
    if (!ktv::WriteCatalogueAsset(out, asset, &error)) {
        std::fprintf(stderr, "ktvtool import: cannot write %s: %s\n", out.c_str(), error.c_str());
        return 1;
    }
    std::printf("imported %zu songs, skipped %zu rows\n", asset.songDatas.size(), r.skipped);
    return 0;
}

int GenCatalogue(const Args& input) {
    Args args = input;
    std::string out = ktvtool::TakeOption(args, "-o");
    std::string seedText = ktvtool::TakeOption(args, "--seed");
    size_t count = 0;
    uint64_t seed = 1;
    bool xlsx = EndsWith(out, ".xlsx"), assetFile = EndsWith(out, ".asset");
    // The size test must come first, since it guards args[0]. A count of 0 passes, 10,000,000 is
    // the last one accepted, and the seed stays 1 unless --seed gives another.
    if (args.size() != 1 || !ParseNumber(args[0], count) || count > 10'000'000 || (!xlsx && !assetFile) ||
        (!seedText.empty() && !ParseNumber(seedText, seed))) {
        std::fprintf(stderr, "usage: ktvtool %s\n", kGenUsage);
        return 2;
    }
    auto services = ktvtool::MakeServices();
    ktv::BookHolderSong asset = ktv::GenerateCatalogue(count, seed);
    std::string error;
    // The check above let through just names with one of the two endings, so not xlsx means .asset
    // here.
    bool ok = xlsx ? ktv::ReadExcel::WriteWorkbook(out, asset.songDatas, &error)
                   : ktv::WriteCatalogueAsset(out, asset, &error);
    if (!ok) {
        std::fprintf(stderr, "ktvtool gen-catalogue: cannot write %s: %s\n", out.c_str(), error.c_str());
        return 1;
    }
    std::printf("generated %zu songs (seed %llu) to %s\n", count, static_cast<unsigned long long>(seed), out.c_str());
    return 0;
}

}  // namespace

KTVTOOL_COMMAND("import", kImportUsage, Import);
KTVTOOL_COMMAND("gen-catalogue", kGenUsage, GenCatalogue);
