/*
 * Loads the song catalogue and answers queries on it through a CatalogueIndex of song and group
 * numbers. LoadDataFromAsset either adopts an image whole or adds records one by one. The Get
 * methods then copy results into two reused lists, while the View methods point a shared view at
 * the index, so a query replaces the previous result of its kind. Song lists are written between
 * BeginSongs and EndSongs, with m_songFill marking how far the current result reaches. FallBack
 * rebuilds the catalogue from the records that can still be read.
 */
#include "catalogue/SongDataManager.h"

#include <string>
#include <unordered_map>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "app/InstanceSlot.h"
#include "app/Log.h"
#include "app/RunContext.h"
#include "catalogue/CatalogueIndex.h"
#include "catalogue/ZhTwDate.h"

namespace ktv {

namespace {

const Str& SortStringSinger() {
    static const Str s("singer");
    return s;
}

const char* SortStringOf(SortType type) {
    switch (type) {
        case SortType::Language: return "language";
        case SortType::Area: return "area";
        case SortType::Mood: return "mood";
        case SortType::Tallent: return "activity_tagEX";  // the song list still selects on activity_tag1
        default: return "singer";
    }
}

// None means the type has no grouping in the index, which GetSorgDataBySort and ViewSorgDataBySort
// answer with an empty result. GetSortDatas dereferences without a test because its three cases
// all have a field.
std::optional<CatalogueIndex::Field> FieldOf(SortType type) {
    switch (type) {
        case SortType::Singer: return CatalogueIndex::kSinger;
        case SortType::Language: return CatalogueIndex::kLanguage;
        case SortType::Area: return CatalogueIndex::kArea;
        case SortType::Mood: return CatalogueIndex::kMood;
        case SortType::Tallent: return CatalogueIndex::kTag;
        default: return std::nullopt;
    }
}

// Compares ownership, not record addresses: two references to different songs of the one catalogue
// block are equal here, and so are two empty references.
bool SameOwner(const SongRef& a, const SongRef& b) { return !a.owner_before(b) && !b.owner_before(a); }

// Makes slot refer to song. Catalogue records share one owner, so a slot that already holds a
// record of that owner is re-pointed without touching the shared count: otherwise a result of
// 100k songs costs two atomic operations per song (the count up now, down at the next clear).
void Assign(SongRef& slot, const SongRef& song) {
    if (SameOwner(slot, song)) {
        // The aliasing constructor takes over the slot's ownership and changes only the pointer.
        // This needs both to share an owner; otherwise the slot would keep the wrong block alive.
        if (slot.get() != song.get()) slot = SongRef(std::move(slot), song.get());
    } else {
        slot = song;
    }
}

void LowerAscii(std::string_view text, std::string& out) {
    out.assign(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
}

}  // namespace

// Decides between pinyin and zhuyin search: true when the text holds only ASCII letters, digits
// and underscores. Empty text passes as well, since the loop finds nothing to reject. One final
// newline is ignored, so "ab" plus one newline matches but "ab" plus two does not.
bool SongDataManager::EnPattern::IsMatch(std::string_view text) const {
    if (text.ends_with('\n')) text.remove_suffix(1);
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

SongDataManager::SongDataManager() = default;
SongDataManager::~SongDataManager() {
    // Only the registered manager clears the slot; an older one destroyed after its successor
    // registered must not unregister it.
    if (InstanceSlot<SongDataManager>::current == this) InstanceSlot<SongDataManager>::current = nullptr;
}

SongDataManager* SongDataManager::Instance() { return InstanceSlot<SongDataManager>::current; }

// Builds the index on first use and again when the number of songs has changed. Size is the only
// change it looks for, so code that replaces the dictionary must reset m_index itself, as FallBack
// does, or the old index would serve a new catalogue of equal size.
CatalogueIndex& SongDataManager::Index() {
    if (!m_index || m_index->size() != aAssetDataDic.size())
        m_index = std::make_unique<CatalogueIndex>(aAssetDataDic.Values());
    return *m_index;
}

// Takes over a whole image without adding its records one at a time. The index and the log lines
// are made first and the members change last, so damage found while reading the image for them
// leaves the manager as it was and lets LoadDataFromAsset try record by record.
bool SongDataManager::AdoptImage(const std::shared_ptr<CatalogueImage>& image) {
    try {
        image->SetLoaded();
        auto index = std::make_unique<CatalogueIndex>(image);
        // The load's stop was found when the file was written; its log lines are the same.
        const uint32_t taken = image->LoadCount();
        // With LoadCount 5, records 0 to 4 are taken and record 5 is the one that stopped the
        // load. A bad date is reported with the id of record 4, a repeated id with that of record
        // 5. When nothing was taken there is no earlier id, hence the empty text.
        const std::string lastId = taken > 0 ? image->RecordId(taken - 1).str() : std::string();
        if (image->Stop() == CatalogueImage::StopKind::BadDate) {
            Debug::LogWarning("LoadDataFromAsset: add_date \"" + image->Record(taken)->add_date.str() +
                              "\" is not a date, in the record after id " + lastId);
            Debug::Log("LoadDataFromAsset stopped at id: " + lastId);
        } else if (image->Stop() == CatalogueImage::StopKind::RepeatedId) {
            const std::string id = image->RecordId(taken).str();
            Debug::LogWarning("LoadDataFromAsset: id " + id + " is already in the catalogue");
            Debug::Log("LoadDataFromAsset stopped at id: " + id);
        }
        aAssetDataDic.Adopt(image);
        m_index = std::move(index);
        m_image = image;
        m_songView.Clear(m_index.get());
        m_sortView.Clear(m_index.get());
        return true;
    } catch (const CatalogueDamaged& e) {
        Debug::LogError(std::string(e.what()) + "; loading the records that pass their checks");
        return false;
    }
}

// Rebuilds the catalogue from what the adopted image still yields, up to its first damaged record.
// Dictionary and index are dropped before the reload so that it starts from nothing, and salvaged
// is given no image, which sends LoadDataFromAsset through its record loop instead of adopting
// again.
void SongDataManager::FallBack(const std::string& what) {
    Debug::LogError(what + "; the catalogue goes on with the records that pass their checks");
    std::shared_ptr<CatalogueImage> image = std::move(m_image);
    BookHolderSong salvaged;
    if (image) {
        try {
            for (uint32_t i = 0; i < image->LoadCount(); ++i) salvaged.songDatas.push_back(image->Record(i));
        } catch (const CatalogueDamaged&) {
        }
    }
    aAssetDataDic = SongDictionary();
    m_index.reset();
    LoadDataFromAsset(&salvaged);
}

// Adds the asset's songs until the first one that cannot be taken: an empty record, an add_date
// that does not parse or an id already present. Songs before it stay and those after it are not
// added. With ids 1, 2, 3 and a bad date in 3, an empty catalogue ends up with 1 and 2, and the
// log names 2.
void SongDataManager::LoadDataFromAsset(const BookHolderSong* asset) {
    if (!asset) {
        Debug::Log("LoadDataFromAsset: no asset");
        return;
    }
    if (asset->image) {
        if (aAssetDataDic.empty() && !m_index && AdoptImage(asset->image)) return;
        // Into a catalogue that holds songs already (or from a file that failed its checks):
        // the records one by one, as far as they pass.
        BookHolderSong records;
        try {
            // Goes to RecordCount rather than LoadCount, since the loop further down finds a bad
            // date or repeated id itself and logs it. Records read before a damaged one are kept.
            for (uint32_t i = 0; i < asset->image->RecordCount(); ++i) records.songDatas.push_back(asset->image->Record(i));
        } catch (const CatalogueDamaged& e) {
            Debug::LogError(e.what());
        }
        LoadDataFromAsset(&records);
        return;
    }
    aAssetDataDic.Reserve(aAssetDataDic.size() + asset->songDatas.size());
    // Catalogues share few distinct dates among many songs: parse each text once.
    std::unordered_map<uint32_t, std::optional<DateTime>> parsed;
    Str lastId;
    // The id slots are spread over a table larger than the cache: hash a few records ahead
    // and fetch their slots meanwhile.
    const auto& songs = asset->songDatas;
    constexpr size_t kAhead = 8;
    uint32_t hashes[kAhead] = {};
    // Hashes wait in a ring of eight: the loop reads slot 3 for record 3, then refills it for
    // record 11. An empty record leaves the old hash in its slot, but the loop breaks on that
    // record before the hash reaches TryAdd.
    auto hashAhead = [&](size_t k) {
        if (k < songs.size() && songs[k]) {
            hashes[k % kAhead] = SongDictionary::HashOf(songs[k]->id.view());
            aAssetDataDic.Prefetch(hashes[k % kAhead]);
        }
    };
    for (size_t k = 0; k < kAhead; ++k) hashAhead(k);
    for (size_t k = 0; k < songs.size(); ++k) {
        const SongRef& song = songs[k];
        // Must be read before hashAhead, which overwrites the same slot with the hash of record k
        // + 8.
        const uint32_t hash = hashes[k % kAhead];
        hashAhead(k + kAhead);
        if (!song) {
            Debug::LogWarning("LoadDataFromAsset: empty record after id " + lastId.str());
            Debug::Log("LoadDataFromAsset stopped at id: " + lastId.str());
            break;
        }
        // Interned text makes equal dates share a handle, so only the first song with a given date
        // is parsed. A text that fails is remembered as an empty optional.
        auto [it, added] = parsed.try_emplace(song->add_date.handle());
        if (added) it->second = ParseZhTwDate(song->add_date.view());
        if (!it->second) {
            Debug::LogWarning("LoadDataFromAsset: add_date \"" + song->add_date.str() +
                              "\" is not a date, in the record after id " + lastId.str());
            Debug::Log("LoadDataFromAsset stopped at id: " + lastId.str());
            break;
        }
        song->add_DateTime = *it->second;
        // Set before TryAdd so that a repeated id is logged as itself, while the two checks above
        // still name the record before.
        lastId = song->id;
        if (!aAssetDataDic.TryAdd(song, hash)) {
            Debug::LogWarning("LoadDataFromAsset: id " + lastId.str() + " is already in the catalogue");
            Debug::Log("LoadDataFromAsset stopped at id: " + lastId.str());
            break;
        }
    }
    Index();
    m_songView.Clear(m_index.get());  // views of an earlier catalogue end here
    m_sortView.Clear(m_index.get());
#if defined(__GLIBC__)
    // The load's temporaries were freed among long-lived blocks; give those pages back rather
    // than keep them resident for the whole run.
    malloc_trim(0);
#endif
}

SongRef SongDataManager::GetSongDataFromAsset(std::string_view songID) const {
    return const_cast<SongDataManager*>(this)->Guarded([&] { return aAssetDataDic.Find(songID); });
}

// Runs a view query again from the values its View method passed to Remember. A new View method
// needs its own Query value and a case here.
void SongDataManager::Requery(Query query, std::string_view text, SortType sortType) {
    switch (query) {
        case Query::ViewSorgDataBySort: ViewSorgDataBySort(sortType, text); break;
        case Query::ViewSongDataWithSearch: ViewSongDataWithSearch(text); break;
        case Query::ViewSongDataWithFullSearch: ViewSongDataWithFullSearch(text); break;
        case Query::ViewAllSong: ViewAllSong(); break;
        case Query::ViewSongDataOrderByAddDate: ViewSongDataOrderByAddDate(); break;
        case Query::ViewSongDataOrderByAddDateAndCount: ViewSongDataOrderByAddDateAndCount(); break;
        case Query::ViewSongDataOrderByRequestCount: ViewSongDataOrderByRequestCount(); break;
        case Query::ViewSingerDataOf: ViewSingerData(text); break;
        case Query::ViewSingerDataAll: ViewSingerData(); break;
        case Query::ViewSortDataWithSearch: ViewSortDataWithSearch(text); break;
    }
}

void SongDataManager::SetCount(const SongRequestData& data) {
    Guarded([&] { SetCountChecked(data); });
}

// Ids are compared as text, so songID 42 finds the record "42" but not "042". An unknown id is
// ignored without a log line.
void SongDataManager::SetCountChecked(const SongRequestData& data) {
    std::string id = std::to_string(data.songID);
    auto index = aAssetDataDic.IndexOf(id);
    if (!index) return;
    aAssetDataDic[*index]->request_count = data.count;
    // Passes the new count on to an index that is in step with the catalogue. One of another size
    // is left alone, because Index() rebuilds it before the next query anyway.
    if (m_index && m_index->size() == aAssetDataDic.size()) m_index->CountChanged(uint32_t(*index), data.count);
}

void SongDataManager::SetSongRequestData(const SongRequestData& data) { SetCount(data); }

void SongDataManager::LoadSongRequestCount(const std::vector<SongRequestData>& list) {
    for (const SongRequestData& data : list) SetCount(data);
}

// Adds one song to the current result while saving on atomic counts: it first re-uses a slot left
// over from the previous result, then a spare reference put aside by EndSongs, and appends a plain
// copy only when there is neither.
void SongDataManager::PutSong(const SongRef& song) {
    if (m_songFill < rtSongDataList.size()) {
        Assign(rtSongDataList[m_songFill], song);
    } else if (!m_spareSongs.empty()) {
        rtSongDataList.push_back(std::move(m_spareSongs.back()));
        m_spareSongs.pop_back();
        Assign(rtSongDataList.back(), song);
    } else {
        rtSongDataList.push_back(song);
    }
    ++m_songFill;
}

// Writes the songs numbered in [begin, end) after those already in the result. Leftover slots are
// re-used in place and the rest appended: with 2 songs written, 5 slots and 10 songs to add,
// inPlace is 3 and PutSong appends 7.
void SongDataManager::PutSongs(const uint32_t* begin, const uint32_t* end) {
    const size_t count = size_t(end - begin);
    if (count == 0) return;
    const CatalogueIndex& index = *m_index;
    // Reserving comes before out is taken, since growth would move the slots it points into.
    if (m_songFill + count > rtSongDataList.capacity()) rtSongDataList.reserve(m_songFill + count);
    const size_t inPlace = std::min(count, rtSongDataList.size() - m_songFill);
    SongRef* out = rtSongDataList.data() + m_songFill;
    if (const SongRef* songs = index.Songs()) {
        // The ordered results read the catalogue's references out of order: fetching a few
        // songs ahead overlaps those cache misses.
        constexpr size_t kAhead = 16;
        const size_t n = index.size();
        // All numbers are checked before a slot changes, so one out of range throws with the list
        // untouched by this call, and the prefetch below can use entries the copy has not reached
        // yet.
        for (size_t k = 0; k < count; ++k)
            if (begin[k] >= n) throw CatalogueDamaged("catalogue index: song out of range");
        for (size_t k = 0; k < inPlace; ++k) {
            if (k + kAhead < count) __builtin_prefetch(&songs[begin[k + kAhead]]);
            Assign(out[k], songs[begin[k]]);
        }
        // Has to advance before PutSong runs, which would otherwise overwrite the slots just
        // written instead of going on after them.
        m_songFill += inPlace;
        for (size_t k = inPlace; k < count; ++k) PutSong(songs[begin[k]]);
        return;
    }
    for (size_t k = 0; k < inPlace; ++k) Assign(out[k], index.Song(begin[k]));
    m_songFill += inPlace;
    for (size_t k = inPlace; k < count; ++k) PutSong(index.Song(begin[k]));
}

// Cuts off what remains of a longer previous result and returns the list. When 100 catalogue songs
// are followed by 30, the last 70 references move to m_spareSongs for PutSong to use. References
// with another owner are released here, so the spares do not keep a record outside the catalogue
// alive.
std::vector<SongRef>& SongDataManager::EndSongs() {
    if (m_songFill < rtSongDataList.size()) {
        // Moving a reference costs no atomic operation; the spares hold only catalogue records,
        // which the catalogue keeps alive anyway.
        const SongRef* catalogue = aAssetDataDic.empty() ? nullptr : &aAssetDataDic[0];
        for (size_t k = m_songFill; k < rtSongDataList.size(); ++k) {
            SongRef& song = rtSongDataList[k];
            if (catalogue && song && SameOwner(song, *catalogue)) m_spareSongs.push_back(std::move(song));
        }
        rtSongDataList.erase(rtSongDataList.begin() + long(m_songFill), rtSongDataList.end());
    }
    return rtSongDataList;
}

// Appends one entry per singer group, numbered from 1 in each call, so callers clear
// rtSortdataList first.
void SongDataManager::FillSingers(const std::vector<uint32_t>& singerGroups) {
    rtSortdataList.reserve(singerGroups.size());
    int32_t number = 0;
    for (uint32_t g : singerGroups) {
        Str name = m_index->GroupValue(CatalogueIndex::kSinger, g);
        rtSortdataList.push_back(SortData{++number, SortType::Singer, SortStringSinger(), name, name, false});
    }
}

std::vector<SortData>& SongDataManager::GetSortDatas(SortType sortType) {
    return Guarded([&]() -> std::vector<SortData>& {
        rtSortdataList.clear();
        CatalogueIndex& index = Index();
        const Str sortString(SortStringOf(sortType));
        // The number comes from the list's size before the entry goes in, so skipped values leave
        // no gap: if the second of three moods is 無, the third gets number 2.
        auto add = [&](Str value) {
            rtSortdataList.push_back(
                SortData{int32_t(rtSortdataList.size() + 1), sortType, sortString, value, value, false});
        };
        switch (sortType) {
            case SortType::Language:
            case SortType::Area:
            case SortType::Mood: {
                const auto field = *FieldOf(sortType);
                for (uint32_t g = 0; g < index.GroupCount(field); ++g) {
                    const Str value = index.GroupValue(field, g);
                    if (!(sortType == SortType::Mood && value.view() == "無")) add(value);
                }
                break;
            }
            case SortType::Tallent: {
                for (uint32_t g : index.TagOrder()) add(index.GroupValue(CatalogueIndex::kTag, g));
                break;
            }
            default: break;  // singer lists come from GetSingerData
        }
        return rtSortdataList;
    });
}

std::vector<SortData>& SongDataManager::GetSingerData(std::string_view targetSort) {
    return Guarded([&]() -> std::vector<SortData>& {
        rtSortdataList.clear();
        CatalogueIndex& index = Index();
        if (auto sex = index.FindGroup(CatalogueIndex::kSex, targetSort)) {
            auto singers = index.SingersOfSex(*sex);
            m_scratch.assign(singers.begin(), singers.end());
            FillSingers(m_scratch);
        }
        return rtSortdataList;
    });
}

std::vector<SortData>& SongDataManager::GetSingerData() {
    return Guarded([&]() -> std::vector<SortData>& {
        rtSortdataList.clear();
        CatalogueIndex& index = Index();
        const size_t count = index.GroupCount(CatalogueIndex::kSinger);
        m_scratch.resize(count);
        for (uint32_t g = 0; g < count; ++g) m_scratch[g] = g;  // groups are numbered by first appearance
        FillSingers(m_scratch);
        return rtSortdataList;
    });
}

// Copies the songs of one group, for example one language, into the result. The early exits go
// through EndSongs too, because the list still holds the previous result until it is cut to
// m_songFill.
std::vector<SongRef>& SongDataManager::GetSorgDataBySort(SortType sortType, std::string_view sortString) {
    return Guarded([&]() -> std::vector<SongRef>& {
        BeginSongs();
        CatalogueIndex& index = Index();
        auto field = FieldOf(sortType);
        if (!field) return EndSongs();
        auto g = index.FindGroup(*field, sortString);
        if (!g) return EndSongs();
        PutSongs(index.GroupSongs(*field, *g));
        return EndSongs();
    });
}

// Matches titles by prefix. Text that passes enPattern is looked up in the pinyin key in lower
// case, so AB and ab find the same songs; other text goes to the zhuyin key unchanged.
std::vector<SongRef>& SongDataManager::GetSongDataWithSearch(std::string_view searchText) {
    return Guarded([&]() -> std::vector<SongRef>& {
        BeginSongs();
        CatalogueIndex& index = Index();
        if (enPattern.IsMatch(searchText)) {
            Debug::Log("EN");
            std::string lower;
            LowerAscii(searchText, lower);
            index.PrefixMatches(CatalogueIndex::kTitlePinyin, lower, m_scratch);
        } else {
            index.PrefixMatches(CatalogueIndex::kTitleZhuyin, searchText, m_scratch);
        }
        PutSongs(m_scratch);
        return EndSongs();
    });
}

std::vector<SortData>& SongDataManager::GetSortDataWithSearch(std::string_view searchText) {
    return Guarded([&]() -> std::vector<SortData>& {
        rtSortdataList.clear();
        CatalogueIndex& index = Index();
        if (enPattern.IsMatch(searchText)) {
            Debug::Log("EN");
            std::string lower;
            LowerAscii(searchText, lower);
            index.PrefixMatches(CatalogueIndex::kSingerPinyin, lower, m_scratch);
        } else {
            index.PrefixMatches(CatalogueIndex::kSingerZhuyin, searchText, m_scratch);
        }
        // Reduces the matches to distinct singer groups, in a second buffer because the first is
        // still being read.
        index.DistinctSingers(m_scratch, m_scratch2);
        FillSingers(m_scratch2);
        return rtSortdataList;
    });
}

std::vector<SongRef>& SongDataManager::GetSongDataWithFullSearch(std::string_view searchText) {
    return Guarded([&]() -> std::vector<SongRef>& {
        BeginSongs();
        CatalogueIndex& index = Index();
        if (enPattern.IsMatch(searchText)) Debug::Log("EN");
        // Both passes add to one result, so matches of the second follow those of the first.
        // m_scratch can be refilled in between because PutSongs has already turned its numbers
        // into references. The pattern test above affects only the log.
        index.SubstringMatches(false, searchText, m_scratch);
        PutSongs(m_scratch);
        index.SubstringMatches(true, searchText, m_scratch);
        PutSongs(m_scratch);
        return EndSongs();
    });
}

std::vector<SongRef>& SongDataManager::GetAllSong() {
    return Guarded([&]() -> std::vector<SongRef>& {
        BeginSongs();
        PutSongs(Index().DateOrder());
        return EndSongs();
    });
}

std::vector<SongRef>& SongDataManager::GetSongDataOrderByAddDate() {
    return Guarded([&]() -> std::vector<SongRef>& {
        BeginSongs();
        const auto& order = Index().DateOrder();
        // Taking the smaller size keeps the end pointer inside the order when the catalogue has
        // fewer songs than the cap.
        PutSongs(order.data(), order.data() + std::min(order.size(), kRankedListCap));
        return EndSongs();
    });
}

std::vector<SongRef>& SongDataManager::GetSongDataOrderByAddDateAndCount() {
    return Guarded([&]() -> std::vector<SongRef>& {
        BeginSongs();
        PutSongs(Index().TopByDateAndCount(kRankedListCap));
        return EndSongs();
    });
}

std::vector<SongRef>& SongDataManager::GetSongDataOrderByRequestCount() {
    return Guarded([&]() -> std::vector<SongRef>& {
        BeginSongs();
        PutSongs(Index().TopByCount(kRankedListCap));
        return EndSongs();
    });
}

SongView& SongDataManager::ViewSorgDataBySort(SortType sortType, std::string_view sortString) {
    // Remember gets the query and its arguments before the work starts, in the form that Requery
    // takes to run it again.
    m_songView.Remember(this, int(Query::ViewSorgDataBySort), sortString, sortType);
    return Guarded([&]() -> SongView& {
        CatalogueIndex& index = Index();
        // Clearing first makes both early returns an empty view instead of the previous query's
        // songs.
        m_songView.Clear(&index);
        auto field = FieldOf(sortType);
        if (!field) return m_songView;
        auto g = index.FindGroup(*field, sortString);
        if (!g) return m_songView;
        auto songs = index.GroupSongs(*field, *g);
        // The view is given the index's own range, so no song references are copied as they are in
        // GetSorgDataBySort.
        m_songView.SetRange(&index, songs.data(), songs.size());
        return m_songView;
    });
}

SongView& SongDataManager::ViewSongDataWithSearch(std::string_view searchText) {
    m_songView.Remember(this, int(Query::ViewSongDataWithSearch), searchText, SortType::Singer);
    return Guarded([&]() -> SongView& {
        CatalogueIndex& index = Index();
        if (enPattern.IsMatch(searchText)) {
            Debug::Log("EN");
            std::string lower;
            LowerAscii(searchText, lower);
            m_songView.SetPrefix(&index, CatalogueIndex::kTitlePinyin, lower);
        } else {
            m_songView.SetPrefix(&index, CatalogueIndex::kTitleZhuyin, searchText);
        }
        return m_songView;
    });
}

SongView& SongDataManager::ViewSongDataWithFullSearch(std::string_view searchText) {
    m_songView.Remember(this, int(Query::ViewSongDataWithFullSearch), searchText, SortType::Singer);
    return Guarded([&]() -> SongView& {
        CatalogueIndex& index = Index();
        if (enPattern.IsMatch(searchText)) Debug::Log("EN");
        // Hands the text over as typed; unlike pinyin text in the prefix searches, it is not
        // lowered here.
        m_songView.SetFreeText(&index, searchText);
        return m_songView;
    });
}

SongView& SongDataManager::ViewAllSong() {
    m_songView.Remember(this, int(Query::ViewAllSong), std::string_view(), SortType::Singer);
    return Guarded([&]() -> SongView& {
        CatalogueIndex& index = Index();
        m_songView.SetRange(&index, index.DateOrder().data(), index.DateOrder().size());
        return m_songView;
    });
}

SongView& SongDataManager::ViewSongDataOrderByAddDate() {
    m_songView.Remember(this, int(Query::ViewSongDataOrderByAddDate), std::string_view(), SortType::Singer);
    return Guarded([&]() -> SongView& {
        CatalogueIndex& index = Index();
        m_songView.SetRange(&index, index.DateOrder().data(), std::min(index.DateOrder().size(), kRankedListCap));
        return m_songView;
    });
}

SongView& SongDataManager::ViewSongDataOrderByAddDateAndCount() {
    m_songView.Remember(this, int(Query::ViewSongDataOrderByAddDateAndCount), std::string_view(), SortType::Singer);
    return Guarded([&]() -> SongView& {
        CatalogueIndex& index = Index();
        auto top = index.TopByDateAndCount(kRankedListCap);
        m_songView.SetRange(&index, top.data(), top.size());
        return m_songView;
    });
}

SongView& SongDataManager::ViewSongDataOrderByRequestCount() {
    m_songView.Remember(this, int(Query::ViewSongDataOrderByRequestCount), std::string_view(), SortType::Singer);
    return Guarded([&]() -> SongView& {
        CatalogueIndex& index = Index();
        auto top = index.TopByCount(kRankedListCap);
        m_songView.SetRange(&index, top.data(), top.size());
        return m_songView;
    });
}

SortView& SongDataManager::ViewSingerData(std::string_view targetSort) {
    m_sortView.Remember(this, int(Query::ViewSingerDataOf), targetSort, SortType::Singer);
    return Guarded([&]() -> SortView& {
        CatalogueIndex& index = Index();
        // Leaves the view empty when no group matches the category.
        m_sortView.Clear(&index);
        if (auto sex = index.FindGroup(CatalogueIndex::kSex, targetSort)) {
            const auto singers = index.SingersOfSex(*sex);
            m_sortView.SetRange(&index, singers.data(), singers.size());
        }
        return m_sortView;
    });
}

SortView& SongDataManager::ViewSingerData() {
    m_sortView.Remember(this, int(Query::ViewSingerDataAll), std::string_view(), SortType::Singer);
    return Guarded([&]() -> SortView& {
        CatalogueIndex& index = Index();
        // All singers are simply the group numbers 0 to count - 1, so no array has to be passed;
        // GetSingerData fills m_scratch with the same sequence.
        m_sortView.SetIota(&index, index.GroupCount(CatalogueIndex::kSinger));
        return m_sortView;
    });
}

SortView& SongDataManager::ViewSortDataWithSearch(std::string_view searchText) {
    m_sortView.Remember(this, int(Query::ViewSortDataWithSearch), searchText, SortType::Singer);
    return Guarded([&]() -> SortView& {
        CatalogueIndex& index = Index();
        if (enPattern.IsMatch(searchText)) {
            Debug::Log("EN");
            std::string lower;
            LowerAscii(searchText, lower);
            // Takes the key and the text directly, where GetSortDataWithSearch first gathers the
            // matches and then reduces them to singers.
            m_sortView.SetSearch(&index, CatalogueIndex::kSingerPinyin, lower);
        } else {
            m_sortView.SetSearch(&index, CatalogueIndex::kSingerZhuyin, searchText);
        }
        return m_sortView;
    });
}

}  // namespace ktv
