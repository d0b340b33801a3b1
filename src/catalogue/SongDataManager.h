#pragma once
#include <memory>
#include <string_view>
#include <vector>

#include "catalogue/BookHolderSong.h"
#include "catalogue/SongDictionary.h"
#include "catalogue/SongRequestData.h"
#include "catalogue/SortData.h"
#include "catalogue/SongView.h"
#include "catalogue/SortView.h"

namespace ktv {

class CatalogueIndex;

// The song catalogue of one run and its category, search and ranked queries. Every query
// clears one of the two shared result lists, fills it and returns that same list object, so
// a caller that needs a result beyond the next query of its kind copies it. Main thread only.
class SongDataManager {
public:
    // "^[a-zA-Z0-9_]*$" checked by hand (a regex engine costs far more per keystroke). Like
    // .NET's `$`, the end also matches just before one final "\n".
    struct EnPattern {
        bool IsMatch(std::string_view text) const;
    };

    static constexpr size_t kRankedListCap = 70;

    SongDataManager();
    ~SongDataManager();
    SongDataManager(const SongDataManager&) = delete;
    SongDataManager& operator=(const SongDataManager&) = delete;

    static SongDataManager* Instance();

    // Adds the asset's records in order; the first record whose add_date does not parse or
    // whose id is already present ends the load (the records before it stay) and the last id
    // is logged. No asset: a log line, nothing loaded.
    void LoadDataFromAsset(const BookHolderSong* asset);
    // The catalogue record with that id, or null.
    SongRef GetSongDataFromAsset(std::string_view songID) const;
    // request_count of the song named by songID in decimal becomes count; unknown ids are skipped.
    // Counts change only through these two, which keeps the ranked lists current.
    void SetSongRequestData(const SongRequestData& data);
    void LoadSongRequestCount(const std::vector<SongRequestData>& list);

    std::vector<SortData>& GetSortDatas(SortType sortType);
    std::vector<SortData>& GetSingerData(std::string_view targetSort);
    std::vector<SortData>& GetSingerData();
    // Singer, Language, Area, Mood or Tallent (activity_tag1); any other kind gives an empty list.
    std::vector<SongRef>& GetSorgDataBySort(SortType sortType, std::string_view sortString);

    std::vector<SongRef>& GetSongDataWithSearch(std::string_view searchText);
    std::vector<SortData>& GetSortDataWithSearch(std::string_view searchText);
    std::vector<SongRef>& GetSongDataWithFullSearch(std::string_view searchText);
    std::vector<SongRef>& GetAllSong();
    std::vector<SongRef>& GetSongDataOrderByAddDate();
    std::vector<SongRef>& GetSongDataOrderByAddDateAndCount();
    std::vector<SongRef>& GetSongDataOrderByRequestCount();

    // The same queries as views: the count and any page of the result without building the
    // whole list (SongView). Results, order and counts are those of the lists above. One view
    // per kind (songs, singers), reused by the next view query of that kind.
    SongView& ViewSorgDataBySort(SortType sortType, std::string_view sortString);
    SongView& ViewSongDataWithSearch(std::string_view searchText);
    SongView& ViewSongDataWithFullSearch(std::string_view searchText);
    SongView& ViewAllSong();
    SongView& ViewSongDataOrderByAddDate();
    SongView& ViewSongDataOrderByAddDateAndCount();
    SongView& ViewSongDataOrderByRequestCount();
    SortView& ViewSingerData(std::string_view targetSort);
    SortView& ViewSingerData();
    SortView& ViewSortDataWithSearch(std::string_view searchText);

    // The catalogue in load order; only LoadDataFromAsset adds to it.
    SongDictionary aAssetDataDic;
    std::vector<SortData> rtSortdataList;
    std::vector<SongRef> rtSongDataList;
    EnPattern enPattern;

private:
    friend class SongView;
    friend class SortView;
    friend class ViewQuery;
    bool AdoptImage(const std::shared_ptr<CatalogueImage>& image);
    // The view queries by name, so a view that meets damage can ask its query again.
    enum class Query {
        ViewSorgDataBySort, ViewSongDataWithSearch, ViewSongDataWithFullSearch, ViewAllSong, ViewSongDataOrderByAddDate,
        ViewSongDataOrderByAddDateAndCount, ViewSongDataOrderByRequestCount, ViewSingerDataOf, ViewSingerDataAll,
        ViewSortDataWithSearch,
    };
    void Requery(Query query, std::string_view text, SortType sortType);
    void SetCountChecked(const SongRequestData& data);
    // A part of the opened asset failed its check on first use: the catalogue is rebuilt from
    // the records that pass (logged), and the query that met the damage runs again on it.
    void FallBack(const std::string& what);
    template <typename Fn>
    decltype(auto) Guarded(Fn&& fn) {
        try {
            return fn();
        } catch (const CatalogueDamaged& e) {
            FallBack(e.what());
        }
        return fn();
    }
    CatalogueIndex& Index();  // rebuilt when the catalogue grew since it was built
    void SetCount(const SongRequestData& data);
    // Song results are written over the references already in rtSongDataList (see PutSong);
    // every song query runs BeginSongs, PutSongs and EndSongs.
    void BeginSongs() { m_songFill = 0; }
    void PutSong(const SongRef& song);
    void PutSongs(const uint32_t* begin, const uint32_t* end);
    void PutSongs(const std::vector<uint32_t>& indices) { PutSongs(indices.data(), indices.data() + indices.size()); }
    void PutSongs(std::span<const uint32_t> indices) { PutSongs(indices.data(), indices.data() + indices.size()); }
    std::vector<SongRef>& EndSongs();
    void FillSingers(const std::vector<uint32_t>& singerGroups);

    std::shared_ptr<CatalogueImage> m_image;  // the opened asset the catalogue reads, if any
    std::unique_ptr<CatalogueIndex> m_index;
    SongView m_songView;
    SortView m_sortView;
    std::vector<uint32_t> m_scratch;
    std::vector<uint32_t> m_scratch2;
    size_t m_songFill = 0;
    // References to catalogue records left over when a result shrank, reused when one grows.
    std::vector<SongRef> m_spareSongs;
};

}  // namespace ktv
