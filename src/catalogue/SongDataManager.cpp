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

bool SameOwner(const SongRef& a, const SongRef& b) { return !a.owner_before(b) && !b.owner_before(a); }

// Makes slot refer to song. Catalogue records share one owner, so a slot that already holds a
// record of that owner is re-pointed without touching the shared count: otherwise a result of
// 100k songs costs two atomic operations per song (the count up now, down at the next clear).
void Assign(SongRef& slot, const SongRef& song) {
    if (SameOwner(slot, song)) {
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
    if (InstanceSlot<SongDataManager>::current == this) InstanceSlot<SongDataManager>::current = nullptr;
}

SongDataManager* SongDataManager::Instance() { return InstanceSlot<SongDataManager>::current; }

CatalogueIndex& SongDataManager::Index() {
    if (!m_index || m_index->size() != aAssetDataDic.size())
        m_index = std::make_unique<CatalogueIndex>(aAssetDataDic.Values());
    return *m_index;
}

void SongDataManager::LoadDataFromAsset(const BookHolderSong* asset) {
    if (!asset) {
        Debug::Log("LoadDataFromAsset: no asset");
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
    auto hashAhead = [&](size_t k) {
        if (k < songs.size() && songs[k]) {
            hashes[k % kAhead] = SongDictionary::HashOf(songs[k]->id.view());
            aAssetDataDic.Prefetch(hashes[k % kAhead]);
        }
    };
    for (size_t k = 0; k < kAhead; ++k) hashAhead(k);
    for (size_t k = 0; k < songs.size(); ++k) {
        const SongRef& song = songs[k];
        const uint32_t hash = hashes[k % kAhead];
        hashAhead(k + kAhead);
        if (!song) {
            Debug::LogWarning("LoadDataFromAsset: empty record after id " + lastId.str());
            Debug::Log("LoadDataFromAsset stopped at id: " + lastId.str());
            break;
        }
        auto [it, added] = parsed.try_emplace(song->add_date.handle());
        if (added) it->second = ParseZhTwDate(song->add_date.view());
        if (!it->second) {
            Debug::LogWarning("LoadDataFromAsset: add_date \"" + song->add_date.str() +
                              "\" is not a date, in the record after id " + lastId.str());
            Debug::Log("LoadDataFromAsset stopped at id: " + lastId.str());
            break;
        }
        song->add_DateTime = *it->second;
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

SongRef SongDataManager::GetSongDataFromAsset(std::string_view songID) const { return aAssetDataDic.Find(songID); }

void SongDataManager::SetCount(const SongRequestData& data) {
    std::string id = std::to_string(data.songID);
    auto index = aAssetDataDic.IndexOf(id);
    if (!index) return;
    aAssetDataDic[*index]->request_count = data.count;
    if (m_index && m_index->size() == aAssetDataDic.size()) m_index->CountChanged(uint32_t(*index), data.count);
}

void SongDataManager::SetSongRequestData(const SongRequestData& data) { SetCount(data); }

void SongDataManager::LoadSongRequestCount(const std::vector<SongRequestData>& list) {
    for (const SongRequestData& data : list) SetCount(data);
}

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

void SongDataManager::PutSongs(const uint32_t* begin, const uint32_t* end) {
    const size_t count = size_t(end - begin);
    if (count == 0) return;
    const SongRef* songs = &m_index->Song(0);
    if (m_songFill + count > rtSongDataList.capacity()) rtSongDataList.reserve(m_songFill + count);
    // The ordered results read the catalogue's references out of order: fetching a few songs
    // ahead overlaps those cache misses.
    constexpr size_t kAhead = 16;
    const size_t inPlace = std::min(count, rtSongDataList.size() - m_songFill);
    SongRef* out = rtSongDataList.data() + m_songFill;
    for (size_t k = 0; k < inPlace; ++k) {
        if (k + kAhead < count) __builtin_prefetch(&songs[begin[k + kAhead]]);
        Assign(out[k], songs[begin[k]]);
    }
    m_songFill += inPlace;
    for (size_t k = inPlace; k < count; ++k) PutSong(songs[begin[k]]);
}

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

void SongDataManager::FillSingers(const std::vector<uint32_t>& singerGroups) {
    const auto& singers = m_index->GroupsOf(CatalogueIndex::kSinger).values;
    rtSortdataList.reserve(singerGroups.size());
    int32_t number = 0;
    for (uint32_t g : singerGroups) {
        Str name = singers[g];
        rtSortdataList.push_back(SortData{++number, SortType::Singer, SortStringSinger(), name, name, false});
    }
}

std::vector<SortData>& SongDataManager::GetSortDatas(SortType sortType) {
    rtSortdataList.clear();
    CatalogueIndex& index = Index();
    const Str sortString(SortStringOf(sortType));
    auto add = [&](Str value) {
        rtSortdataList.push_back(
            SortData{int32_t(rtSortdataList.size() + 1), sortType, sortString, value, value, false});
    };
    switch (sortType) {
        case SortType::Language:
        case SortType::Area:
        case SortType::Mood: {
            for (Str value : index.GroupsOf(*FieldOf(sortType)).values)
                if (!(sortType == SortType::Mood && value.view() == "無")) add(value);
            break;
        }
        case SortType::Tallent: {
            const auto& values = index.GroupsOf(CatalogueIndex::kTag).values;
            for (uint32_t g : index.TagOrder()) add(values[g]);
            break;
        }
        default: break;  // singer lists come from GetSingerData
    }
    return rtSortdataList;
}

std::vector<SortData>& SongDataManager::GetSingerData(std::string_view targetSort) {
    rtSortdataList.clear();
    CatalogueIndex& index = Index();
    if (auto sex = index.GroupsOf(CatalogueIndex::kSex).Find(targetSort)) FillSingers(index.SingersOfSex(*sex));
    return rtSortdataList;
}

std::vector<SortData>& SongDataManager::GetSingerData() {
    rtSortdataList.clear();
    CatalogueIndex& index = Index();
    const size_t count = index.GroupsOf(CatalogueIndex::kSinger).values.size();
    m_scratch.resize(count);
    for (uint32_t g = 0; g < count; ++g) m_scratch[g] = g;  // groups are numbered by first appearance
    FillSingers(m_scratch);
    return rtSortdataList;
}

std::vector<SongRef>& SongDataManager::GetSorgDataBySort(SortType sortType, std::string_view sortString) {
    BeginSongs();
    CatalogueIndex& index = Index();
    auto field = FieldOf(sortType);
    if (!field) return EndSongs();
    const auto& groups = index.GroupsOf(*field);
    auto g = groups.Find(sortString);
    if (!g) return EndSongs();
    PutSongs(groups.songs.data() + groups.start[*g], groups.songs.data() + groups.start[*g + 1]);
    return EndSongs();
}

std::vector<SongRef>& SongDataManager::GetSongDataWithSearch(std::string_view searchText) {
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
}

std::vector<SortData>& SongDataManager::GetSortDataWithSearch(std::string_view searchText) {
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
    index.DistinctSingers(m_scratch, m_scratch2);
    FillSingers(m_scratch2);
    return rtSortdataList;
}

std::vector<SongRef>& SongDataManager::GetSongDataWithFullSearch(std::string_view searchText) {
    BeginSongs();
    CatalogueIndex& index = Index();
    if (enPattern.IsMatch(searchText)) Debug::Log("EN");
    index.SubstringMatches(false, searchText, m_scratch);
    PutSongs(m_scratch);
    index.SubstringMatches(true, searchText, m_scratch);
    PutSongs(m_scratch);
    return EndSongs();
}

std::vector<SongRef>& SongDataManager::GetAllSong() {
    BeginSongs();
    PutSongs(Index().DateOrder());
    return EndSongs();
}

std::vector<SongRef>& SongDataManager::GetSongDataOrderByAddDate() {
    BeginSongs();
    const auto& order = Index().DateOrder();
    PutSongs(order.data(), order.data() + std::min(order.size(), kRankedListCap));
    return EndSongs();
}

std::vector<SongRef>& SongDataManager::GetSongDataOrderByAddDateAndCount() {
    BeginSongs();
    PutSongs(Index().TopByDateAndCount(kRankedListCap));
    return EndSongs();
}

std::vector<SongRef>& SongDataManager::GetSongDataOrderByRequestCount() {
    BeginSongs();
    PutSongs(Index().TopByCount(kRankedListCap));
    return EndSongs();
}

SongView& SongDataManager::ViewSorgDataBySort(SortType sortType, std::string_view sortString) {
    CatalogueIndex& index = Index();
    m_songView.Clear(&index);
    auto field = FieldOf(sortType);
    if (!field) return m_songView;
    const auto& groups = index.GroupsOf(*field);
    auto g = groups.Find(sortString);
    if (!g) return m_songView;
    m_songView.SetRange(&index, groups.songs.data() + groups.start[*g], groups.start[*g + 1] - groups.start[*g]);
    return m_songView;
}

SongView& SongDataManager::ViewSongDataWithSearch(std::string_view searchText) {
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
}

SongView& SongDataManager::ViewSongDataWithFullSearch(std::string_view searchText) {
    CatalogueIndex& index = Index();
    if (enPattern.IsMatch(searchText)) Debug::Log("EN");
    m_songView.SetFreeText(&index, searchText);
    return m_songView;
}

SongView& SongDataManager::ViewAllSong() {
    CatalogueIndex& index = Index();
    m_songView.SetRange(&index, index.DateOrder().data(), index.DateOrder().size());
    return m_songView;
}

SongView& SongDataManager::ViewSongDataOrderByAddDate() {
    CatalogueIndex& index = Index();
    m_songView.SetRange(&index, index.DateOrder().data(), std::min(index.DateOrder().size(), kRankedListCap));
    return m_songView;
}

SongView& SongDataManager::ViewSongDataOrderByAddDateAndCount() {
    CatalogueIndex& index = Index();
    auto top = index.TopByDateAndCount(kRankedListCap);
    m_songView.SetRange(&index, top.data(), top.size());
    return m_songView;
}

SongView& SongDataManager::ViewSongDataOrderByRequestCount() {
    CatalogueIndex& index = Index();
    auto top = index.TopByCount(kRankedListCap);
    m_songView.SetRange(&index, top.data(), top.size());
    return m_songView;
}

SortView& SongDataManager::ViewSingerData(std::string_view targetSort) {
    CatalogueIndex& index = Index();
    m_sortView.Clear(&index);
    if (auto sex = index.GroupsOf(CatalogueIndex::kSex).Find(targetSort)) {
        const auto& singers = index.SingersOfSex(*sex);
        m_sortView.SetRange(&index, singers.data(), singers.size());
    }
    return m_sortView;
}

SortView& SongDataManager::ViewSingerData() {
    CatalogueIndex& index = Index();
    m_sortView.SetIota(&index, index.GroupsOf(CatalogueIndex::kSinger).values.size());
    return m_sortView;
}

SortView& SongDataManager::ViewSortDataWithSearch(std::string_view searchText) {
    CatalogueIndex& index = Index();
    if (enPattern.IsMatch(searchText)) {
        Debug::Log("EN");
        std::string lower;
        LowerAscii(searchText, lower);
        m_sortView.SetSearch(&index, CatalogueIndex::kSingerPinyin, lower);
    } else {
        m_sortView.SetSearch(&index, CatalogueIndex::kSingerZhuyin, searchText);
    }
    return m_sortView;
}

}  // namespace ktv
