// `catalogue` and `query`: load a catalogue asset as the application does and show it.
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "Command.h"
#include "services/Services.h"
#include "app/Settings.h"
#include "catalogue/CatalogueAsset.h"
#include "catalogue/SongDataJson.h"
#include "catalogue/SongDataManager.h"

namespace {

using ktvtool::Args;

// Reads the asset and loads it through SongDataManager. A damaged file loads what could be
// read and still fails the command (after printing), so scripts notice.
struct LoadedCatalogue {
    std::unique_ptr<ktv::Services> services;
    ktv::BookHolderSong asset;
    bool damaged = false;
};

// lazy: open the file as the application does (mapped, checked as it is read) instead of
// reading and checking all of it first.
std::optional<LoadedCatalogue> Load(const std::string& path, bool lazy = false) {
    // Two outcomes are kept apart. No asset at all prints the error and gives nullopt; an asset
    // that comes with an error text is loaded, and the result is marked damaged.
    LoadedCatalogue c;
    // The services are made before the first use of the manager's Instance() and travel with the
    // result, so they last as long as the caller holds it.
    c.services = ktvtool::MakeServices();
    std::string error;
    auto asset = lazy ? ktv::OpenCatalogueAsset(path, &error) : ktv::ReadCatalogueAsset(path, &error);
    if (!asset) {
        std::fprintf(stderr, "ktvtool: %s\n", error.c_str());
        return std::nullopt;
    }
    if (!error.empty()) {
        std::fprintf(stderr, "ktvtool: %s\n", error.c_str());
        c.damaged = true;
    }
    c.asset = std::move(*asset);
    ktv::SongDataManager::Instance()->LoadDataFromAsset(&c.asset);
    return c;
}

// Prints one JSON object: the number of songs, the first and last id, and the songs per language.
// Returns 2 for wrong arguments, and 1 when the asset cannot be loaded or is damaged, in the
// latter case after the summary.
int Catalogue(const Args& args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: ktvtool catalogue ASSET\n");
        return 2;
    }
    auto c = Load(args[0], true);
    if (!c) return 1;
    ktv::SongDataManager& m = *ktv::SongDataManager::Instance();
    // The ordered variant keeps keys as inserted, so the output has a fixed layout that scripts
    // can compare.
    nlohmann::ordered_json out;
    out["songs"] = m.aAssetDataDic.size();
    // An empty catalogue gives empty ids; without the test, index 0 and size() - 1 would reach
    // outside the list.
    out["first"] = m.aAssetDataDic.empty() ? "" : m.aAssetDataDic[0]->id.str();
    out["last"] = m.aAssetDataDic.empty() ? "" : m.aAssetDataDic[m.aAssetDataDic.size() - 1]->id.str();
    // Made an object explicitly, so a catalogue without languages prints {} and not null.
    nlohmann::ordered_json languages = nlohmann::ordered_json::object();
    for (const ktv::SortData& d : m.GetSortDatas(ktv::SortType::Language))
        languages[d.targetValue.str()] = m.ViewSorgDataBySort(ktv::SortType::Language, d.targetValue).size();
    out["languages"] = std::move(languages);
    // Printed on one line with non-ASCII text left as it is. Bytes that are not valid UTF-8 become
    // replacement characters; the default handler would throw on them.
    std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return c->damaged ? 1 : 0;
}

std::string SortDataToJson(const ktv::SortData& d) {
    nlohmann::ordered_json j;
    j["index"] = d.index;
    // Written as a number, the same form that categories:<type> and sort:<type>:<value> accept.
    j["sortType"] = static_cast<int32_t>(d.sortType);
    j["sortString"] = d.sortString.view();
    j["targetValue"] = d.targetValue.view();
    j["sortPicturePath"] = d.sortPicturePath.view();
    j["SkipSubPanel"] = d.SkipSubPanel;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<ktv::SortType> ParseSortType(const std::string& text) {
    // Nine characters at most, so the largest value is 999999999, which fits a 32-bit int. A lone
    // "-" passes this line, but stoi throws on it and the result is nullopt.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("-0123456789") != std::string::npos) return std::nullopt;
    try {
        return static_cast<ktv::SortType>(std::stoi(text));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Turns KIND into a function, loads the asset, runs the function and prints the list it filled,
// one JSON line per entry. Exit codes are those of Catalogue.
int Query(const Args& args) {
    if (args.size() < 2 || args.size() > 3) {
        std::fprintf(stderr, "usage: ktvtool query ASSET KIND [TEXT]\n");
        return 2;
    }
    const std::string& kind = args[1];
    // A missing TEXT becomes an empty string. Only search, singers and full use it; the other
    // kinds ignore it.
    const std::string text = args.size() == 3 ? args[2] : std::string();

    // The kind is checked before the load, so a typo costs nothing.
    enum class Result { Songs, Entries };
    // The return value says which of the manager's two result lists the query filled, so the
    // printing code need not know the kind.
    std::function<Result(ktv::SongDataManager&)> run;
    using M = ktv::SongDataManager;
    // Wraps a query without arguments. The reference it returns is dropped, because the results
    // are read from rtSongDataList afterwards.
    auto songs = [](std::vector<ktv::SongRef>& (M::*fn)()) {
        return [fn](M& m) { (m.*fn)(); return Result::Songs; };
    };
    if (kind == "search") {
        run = [text](M& m) { m.GetSongDataWithSearch(text); return Result::Songs; };
    } else if (kind == "singers") {
        run = [text](M& m) { m.GetSortDataWithSearch(text); return Result::Entries; };
    } else if (kind == "full") {
        run = [text](M& m) { m.GetSongDataWithFullSearch(text); return Result::Songs; };
    } else if (kind == "all") {
        run = songs(&M::GetAllSong);
    } else if (kind == "new") {
        run = songs(&M::GetSongDataOrderByAddDate);
    } else if (kind == "newrank") {
        run = songs(&M::GetSongDataOrderByAddDateAndCount);
    } else if (kind == "hot") {
        run = songs(&M::GetSongDataOrderByRequestCount);
    } else if (kind == "singer-list") {
        run = [](M& m) { m.GetSingerData(); return Result::Entries; };
    } else if (kind.starts_with("singer-list:")) {
        // 12 is the length of "singer-list:", as 11 is that of "categories:" below.
        std::string sex = kind.substr(12);
        run = [sex](M& m) { m.GetSingerData(sex); return Result::Entries; };
    } else if (kind.starts_with("categories:")) {
        auto type = ParseSortType(kind.substr(11));
        if (!type) {
            std::fprintf(stderr, "ktvtool query: bad sort type in '%s'\n", kind.c_str());
            return 2;
        }
        run = [type](M& m) { m.GetSortDatas(*type); return Result::Entries; };
    } else if (kind.starts_with("sort:")) {
        // The search starts after "sort:", so this is the colon between type and value.
        // "sort:1:a:b" gives type 1 and value "a:b", since later colons belong to the value.
        // Without a second colon the type stays empty and the command stops before npos is used as
        // a position.
        size_t colon = kind.find(':', 5);
        auto type = colon == std::string::npos ? std::nullopt : ParseSortType(kind.substr(5, colon - 5));
        if (!type) {
            std::fprintf(stderr, "ktvtool query: expected sort:<type>:<value>, got '%s'\n", kind.c_str());
            return 2;
        }
        std::string value = kind.substr(colon + 1);
        run = [type, value](M& m) { m.GetSorgDataBySort(*type, value); return Result::Songs; };
    } else {
        std::fprintf(stderr,
                     "ktvtool query: unknown kind '%s' (search, singers, full, all, new, newrank, hot, "
                     "sort:<type>:<value>, categories:<type>, singer-list, singer-list:<sex>)\n",
                     kind.c_str());
        return 2;
    }

    // Not lazy, unlike Catalogue: the whole file is read and checked before the query runs.
    auto c = Load(args[0]);
    if (!c) return 1;
    M& m = *M::Instance();
    // The call must come before the printing, as it is what fills the lists read below.
    if (run(m) == Result::Songs) {
        for (const ktv::SongRef& s : m.rtSongDataList) std::cout << ktv::SongDataToJson(*s) << "\n";
    } else {
        for (const ktv::SortData& d : m.rtSortdataList) std::cout << SortDataToJson(d) << "\n";
    }
    return c->damaged ? 1 : 0;
}

}  // namespace

// Both functions are local to this file; the macro receives the command's name, its help line and
// the function. The help repeats the arguments of the usage message, so change the two together.
KTVTOOL_COMMAND("catalogue", "catalogue ASSET                 load a catalogue asset; print a JSON summary", Catalogue);
KTVTOOL_COMMAND("query", "query ASSET KIND [TEXT]         run one catalogue query; one JSON line per entry", Query);
