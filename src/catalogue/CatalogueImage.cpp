#include "catalogue/CatalogueImage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <tuple>
#include <type_traits>

#include "catalogue/CatalogueAsset.h"

namespace ktv {

namespace {

constexpr char kMagic[6] = {'K', 'T', 'V', 'C', 'A', 'T'};
constexpr size_t kHeaderSize = 64;
constexpr uint64_t kChunk = kCatalogueChunkSize;

uint32_t GetU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint64_t GetU64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

const char* SectionName(uint32_t s) {
    switch (s) {
        case kSecStrText: return "string table";
        case kSecStrOffsets: return "string offsets";
        case kSecRecords: return "records";
        default: return "index";
    }
}

// Anonymous memory that stays untouched (and not resident) until written.
void* MapZeroed(size_t bytes) {
    if (bytes == 0) return nullptr;
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
}

struct Mapping {
    void* data = nullptr;
    size_t size = 0;
    ~Mapping() {
        if (data) ::munmap(data, size);
    }
};

// A mapping whose string table became a Str segment stays mapped for the run (texts handed
// out point into it); opening the same file again reuses it and its segment.
struct MapCache {
    struct Entry {
        std::shared_ptr<const void> keep;
        const uint8_t* data;
        size_t size;
        uint32_t tag;
    };
    std::mutex mutex;
    std::map<std::tuple<uint64_t, uint64_t, uint64_t, int64_t, int64_t>, Entry> entries;
};
MapCache& Cache() {
    static MapCache* cache = new MapCache();  // never destroyed, like the string pool
    return *cache;
}

}  // namespace

// A version-4 record is a SongData as this build lays it out; the file fixes the layout.
static_assert(std::is_standard_layout_v<SongData> && std::is_trivially_destructible_v<SongData> &&
              std::is_trivially_copyable_v<SongData>);
static_assert(sizeof(SongData) == 200 && alignof(SongData) == 8 && offsetof(SongData, add_DateTime) == 88 &&
                  offsetof(SongData, activity_tag1) == 104 && offsetof(SongData, isYoutube) == 192 &&
                  offsetof(SongData, liveNow) == 193 && sizeof(DateTime) == 16,
              "the version-4 record layout is that of LP64 SongData");

struct CatalogueImage::RecordBlock {
    SongData* songs = nullptr;
    size_t count = 0;
    size_t builtCount = 0;
    std::vector<uint64_t> built;
    void* inPlace = nullptr;  // the private mapping of the records, when they are used in place
    size_t inPlaceSize = 0;
    ~RecordBlock() {
        if (inPlace) ::munmap(inPlace, inPlaceSize);
        if constexpr (!std::is_trivially_destructible_v<SongData>) {
            for (size_t i = 0; i < count; ++i)
                if (built[i >> 6] >> (i & 63) & 1) songs[i].~SongData();
        }
        if (songs) ::munmap(songs, count * sizeof(SongData));
    }
};

std::shared_ptr<CatalogueImage> CatalogueImage::Map(const std::string& path, std::string* error, bool* cut) {
    const std::string what = "catalogue asset " + path + ": ";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = what + "cannot open: " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        if (error) *error = what + "cannot read: " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    auto key = std::make_tuple(uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size), int64_t(st.st_mtim.tv_sec),
                               int64_t(st.st_mtim.tv_nsec));
    Bytes_ bytes;
    uint32_t tag = 0;
    {
        MapCache& cache = Cache();
        std::lock_guard lock(cache.mutex);
        auto it = cache.entries.find(key);
        if (it != cache.entries.end()) {
            bytes = Bytes_{it->second.data, it->second.size, it->second.keep};
            tag = it->second.tag;
        }
    }
    if (!bytes.data && st.st_size > 0) {
        auto mapping = std::make_shared<Mapping>();
        mapping->size = size_t(st.st_size);
        mapping->data = ::mmap(nullptr, mapping->size, PROT_READ, MAP_SHARED, fd, 0);
        if (mapping->data == MAP_FAILED) {
            mapping->data = nullptr;
            if (error) *error = what + "cannot map: " + std::strerror(errno);
            ::close(fd);
            return nullptr;
        }
        bytes = Bytes_{static_cast<const uint8_t*>(mapping->data), mapping->size, mapping};
    }
    std::shared_ptr<CatalogueImage> image = Parse(bytes, tag ? tag : UINT32_MAX, error, cut, true);
    if (image) image->MapRecordsPrivately(fd);
    ::close(fd);
    if (!image) return nullptr;
    if (error && !error->empty()) *error = what + *error;
    image->m_name = path;
    if (!tag && image->m_tag) {  // a new segment: this mapping now lives for the run
        MapCache& cache = Cache();
        std::lock_guard lock(cache.mutex);
        cache.entries.emplace(key, MapCache::Entry{bytes.keep, bytes.data, bytes.size, image->m_tag});
    }
    return image;
}

std::shared_ptr<CatalogueImage> CatalogueImage::FromBytes(std::shared_ptr<const std::string> buffer, std::string* error,
                                                          bool* cut) {
    Bytes_ bytes{reinterpret_cast<const uint8_t*>(buffer->data()), buffer->size(), buffer};
    auto image = Parse(bytes, UINT32_MAX, error, cut, false);
    if (image && image->m_tag) {
        static std::mutex mutex;
        static auto* kept = new std::vector<std::shared_ptr<const void>>();  // segments stay readable for the run
        std::lock_guard lock(mutex);
        kept->push_back(buffer);
    }
    return image;
}

// tag: the segment of an earlier mapping of the same bytes, or UINT32_MAX for none yet.
std::shared_ptr<CatalogueImage> CatalogueImage::Parse(Bytes_ bytes, uint32_t tag, std::string* error, bool* cut,
                                                      bool mapped) {
    auto fail = [&](const std::string& text) -> std::shared_ptr<CatalogueImage> {
        if (error) *error = text;
        return nullptr;
    };
    if (error) error->clear();
    if (cut) *cut = false;
    const uint8_t* d = bytes.data;
    const uint64_t size = bytes.size;
    if (size < kHeaderSize) {
        if (cut) *cut = true;
        return fail("truncated in the header");
    }
    const uint16_t version = uint16_t(d[6] | (d[7] << 8));
    const size_t recordSize = version == kCatalogueVersion ? kCatalogueRecordSize : kCatalogueRecordSizeV3;
    const uint64_t sectionCount = uint16_t(d[10] | (d[11] << 8));
    if ((version != 3 && version != kCatalogueVersion) || sectionCount != kCatalogueSectionCount ||
        uint16_t(d[8] | (d[9] << 8)) != recordSize)
        return fail("unsupported record layout");
    const uint64_t tableEnd = kHeaderSize + 16 * sectionCount;
    if (size < tableEnd) {
        if (cut) *cut = true;
        return fail("truncated in the section table");
    }
    {
        std::string covered(reinterpret_cast<const char*>(d), 56);
        covered.append(reinterpret_cast<const char*>(d + kHeaderSize), size_t(16 * sectionCount));
        if (CatalogueAssetChecksum(covered.data(), covered.size()) != GetU64(d + 56))
            return fail("damaged header (checksum mismatch)");
    }
    auto image = std::shared_ptr<CatalogueImage>(new CatalogueImage());
    CatalogueImage& im = *image;
    im.m_version = version;
    im.m_recordSize = recordSize;
    im.m_stringCount = GetU32(d + 12);
    im.m_recordCount = GetU32(d + 16);
    im.m_loadCount = GetU32(d + 20);
    const uint32_t stop = uint16_t(d[24] | (d[25] << 8));
    // Version 4: the segment slot the records' text references name (version 3: zero bytes).
    const uint32_t slot = version == kCatalogueVersion ? uint16_t(d[26] | (d[27] << 8)) : 0;
    im.m_stopDate.kind = DateTimeKind(GetU32(d + 28));
    im.m_stopDate.ticks = int64_t(GetU64(d + 32));
    im.m_chunkCount = GetU64(d + 40);
    if (stop > 2 || im.m_loadCount > im.m_recordCount) return fail("damaged header (load count)");
    if (slot >= Str::kMaxSegments || (version != kCatalogueVersion && (d[26] | d[27]) != 0))
        return fail("damaged header (text slot)");
    im.m_recordTag = Str::TagOfSlot(slot);
    im.m_stop = StopKind(stop);
    if (im.m_chunkCount > size / 8 || tableEnd + 8 * im.m_chunkCount > size) {
        if (cut) *cut = true;
        return fail("truncated in the checksum table");
    }
    im.m_chunkSums = reinterpret_cast<const uint64_t*>(d + tableEnd);  // 8-byte aligned: tableEnd is
    if (CatalogueAssetChecksum(im.m_chunkSums, size_t(8 * im.m_chunkCount)) != GetU64(d + 48))
        return fail("damaged checksum table (checksum mismatch)");
    uint64_t chunks = 0;
    const uint64_t dataStart = tableEnd + 8 * im.m_chunkCount;
    for (uint32_t s = 0; s < kCatalogueSectionCount; ++s) {
        Section& sec = im.m_sections[s];
        sec.offset = GetU64(d + kHeaderSize + 16 * s);
        sec.size = GetU64(d + kHeaderSize + 16 * s + 8);
        if (sec.offset % 64 != 0 || sec.offset < dataStart || sec.size > (uint64_t(1) << 40))
            return fail("damaged section table");
        sec.firstChunk = chunks;
        chunks += (sec.size + kChunk - 1) / kChunk;
        sec.present = sec.offset <= size && sec.size <= size - sec.offset;
        if (!sec.present && cut) *cut = true;
    }
    if (chunks != im.m_chunkCount) return fail("damaged section table (chunk count)");
    // Sizes that the counts fix; anything else would read past a section.
    const uint64_t n = im.m_recordCount, l = im.m_loadCount;
    if (im.m_sections[kSecRecords].size != n * recordSize ||
        im.m_sections[kSecStrOffsets].size != uint64_t(im.m_stringCount) * 4 || im.m_stringCount == 0 ||
        im.m_sections[kSecDateRank].size != l * 4 || im.m_sections[kSecCounts].size != l * 4 ||
        im.m_sections[kSecDateOrder].size != l * 4 || im.m_sections[kSecSingerOfSong].size != l * 4 ||
        im.m_sections[kSecTitleStart].size != (l + 1) * 4)
        return fail("damaged section table (sizes)");
    for (uint32_t w = 0; w < 4; ++w)
        if (im.m_sections[kSecKeySongs + w].size != l * 4 || im.m_sections[kSecKeyOfSong + w].size != l * 4)
            return fail("damaged section table (sizes)");
    for (uint32_t s = 0; s < kCatalogueSectionCount; ++s)
        if (im.m_sections[s].size % (s == kSecStrText || s == kSecTitleText || s == kSecSingerText || s == kSecRecords ? 1 : 4))
            return fail("damaged section table (sizes)");
    if (size < im.FileEnd() && cut) *cut = true;
    im.m_bytes = std::move(bytes);
    im.m_mapped = mapped;
    im.m_verified.assign((im.m_chunkCount + 63) / 64, 0);
    im.m_sectionVerified.assign(kCatalogueSectionCount, 0);

    if (tag != UINT32_MAX) {
        im.m_tag = tag;
    } else if (im.m_sections[kSecStrText].present && im.m_sections[kSecStrOffsets].present) {
        const uint8_t* base = im.m_bytes.data + im.m_sections[kSecStrText].offset;
        const auto* offsets = reinterpret_cast<const uint32_t*>(im.m_bytes.data + im.m_sections[kSecStrOffsets].offset);
        im.m_tag = Str::AddSegment(Str::Segment{reinterpret_cast<const char*>(base), offsets, im.m_stringCount},
                                   version == kCatalogueVersion ? slot : Str::kMaxSegments);
    }

    // Records and texts are read a few at a time from all over the file: without this the
    // kernel maps whole neighbourhoods (large page-cache folios) into the process on each
    // first touch, and a screen's first pages make most of the file resident.
    {
        for (uint32_t s : {kSecStrText, kSecStrOffsets, kSecRecords}) {
            const Section& sec = im.m_sections[s];
            if (!sec.present || sec.size == 0 || !im.m_mapped) continue;
            const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
            uintptr_t from = (uintptr_t(im.m_bytes.data + sec.offset) + page - 1) & ~(page - 1);
            uintptr_t to = uintptr_t(im.m_bytes.data + sec.offset + sec.size) & ~(page - 1);
            if (to > from) {
                ::madvise(reinterpret_cast<void*>(from), to - from, MADV_RANDOM);
            }
        }
    }
    im.m_block = std::make_shared<RecordBlock>();
    im.m_block->count = n;
    im.m_block->songs = static_cast<SongData*>(MapZeroed(n * sizeof(SongData)));
    im.m_block->built.assign((n + 63) / 64, 0);
    im.m_refs = static_cast<SongRef*>(MapZeroed(n * sizeof(SongRef)));
    return image;
}

// The records of a version-4 file whose string table holds the slot their references name are
// used where they lie: mapped privately, so they stay file-backed pages shared with the page
// cache until a count change writes one (that page alone is copied). Otherwise (another table
// holds the slot, a buffer, a record section off a page boundary) they are built as before.
bool CatalogueImage::MapRecordsPrivately(int fd) {
    const Section& sec = m_sections[kSecRecords];
    const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    if (m_version != kCatalogueVersion || !m_mapped || m_tag != m_recordTag ||
        !sec.present || sec.size == 0 || sec.offset % page != 0)
        return false;
    void* p = ::mmap(nullptr, size_t(sec.size), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, off_t(sec.offset));
    if (p == MAP_FAILED) return false;
    ::madvise(p, size_t(sec.size), MADV_RANDOM);  // see Parse
    m_block->inPlace = p;
    m_block->inPlaceSize = size_t(sec.size);
    m_inPlace = static_cast<uint8_t*>(p);
    return true;
}

CatalogueImage::~CatalogueImage() {
    if (m_refs) {
        for (size_t i = 0; i < m_recordCount; ++i)
            if (m_block->built[i >> 6] >> (i & 63) & 1) m_refs[i].~SongRef();
        ::munmap(m_refs, m_recordCount * sizeof(SongRef));
    }
}

void CatalogueImage::Damaged(const std::string& what) const {
    throw CatalogueDamaged("catalogue asset " + m_name + ": " + what);
}

bool CatalogueImage::Present(uint32_t section) const { return section < kCatalogueSectionCount && m_sections[section].present; }

void CatalogueImage::VerifyRange(uint32_t section, uint64_t begin, uint64_t end) const {
    const Section& sec = m_sections[section];
    if (end <= begin) return;
    if (end > sec.size) Damaged(std::string("damaged ") + SectionName(section) + " (out of range)");
    for (uint64_t c = begin / kChunk; c <= (end - 1) / kChunk; ++c) {
        const uint64_t g = sec.firstChunk + c;
        if (m_verified[g >> 6] >> (g & 63) & 1) continue;
        const uint64_t from = c * kChunk;
        const uint64_t bytes = std::min(kChunk, sec.size - from);
        if (sec.offset > m_bytes.size || from + bytes > m_bytes.size - sec.offset)
            Damaged(std::string("truncated in the ") + SectionName(section));
        // The records in place are checked where they are read, so the shared mapping of the
        // same pages never becomes resident as well.
        const uint8_t* base = section == kSecRecords && m_inPlace ? m_inPlace : m_bytes.data + sec.offset;
        if (CatalogueAssetChecksum(base + from, size_t(bytes)) != m_chunkSums[g])
            Damaged(std::string("damaged ") + SectionName(section) + " (checksum mismatch)");
        m_verified[g >> 6] |= uint64_t(1) << (g & 63);
    }
}

std::span<const uint8_t> CatalogueImage::Bytes(uint32_t section) const {
    const Section& sec = m_sections[section];
    if (!m_sectionVerified[section]) {
        VerifyRange(section, 0, sec.size);
        m_sectionVerified[section] = 1;
    }
    return std::span<const uint8_t>(m_bytes.data + sec.offset, size_t(sec.size));
}

void CatalogueImage::CheckAllTexts() const {
    Bytes(kSecStrText);
    Bytes(kSecStrOffsets);
    const Section& text = m_sections[kSecStrText];
    const uint8_t* base = m_bytes.data + text.offset;
    const uint8_t* offsets = m_bytes.data + m_sections[kSecStrOffsets].offset;
    for (uint32_t i = 1; i < m_stringCount; ++i) {
        const uint32_t off = GetU32(offsets + uint64_t(i) * 4);
        if (off < 4 || off >= text.size) Damaged("damaged string table (entry " + std::to_string(i) + " out of range)");
        const uint32_t len = GetU32(base + off - 4);
        if (len == 0 || len >= text.size - off) Damaged("damaged string table (entry " + std::to_string(i) + " too long)");
        if (base[off + len] != 0) Damaged("damaged string table (entry " + std::to_string(i) + " not closed)");
    }
    m_textsChecked = true;
    // The check read the whole table; a screen reads a few texts of it. Its pages stay in the
    // page cache and come back on the next read, so the process keeps only what it reads.
    if (m_mapped)
        for (uint32_t s : {kSecStrText, kSecStrOffsets}) Release(s);
}

void CatalogueImage::ReleaseAll() const {
    if (m_mapped)
        for (uint32_t s = 0; s < kCatalogueSectionCount; ++s)
            if (m_sections[s].present) Release(s);
}

void CatalogueImage::Release(uint32_t section) const {
    const Section& sec = m_sections[section];
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t from = (uintptr_t(m_bytes.data + sec.offset) + page - 1) & ~(page - 1);
    const uintptr_t to = uintptr_t(m_bytes.data + sec.offset + sec.size) & ~(page - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

Str CatalogueImage::Text(uint32_t index) const {
    if (index == 0) return Str();
    if (index >= m_stringCount) Damaged("string index out of range");
    if (m_textsChecked && m_tag) return Str::FromSegment(m_tag, index);
    VerifyRange(kSecStrOffsets, uint64_t(index) * 4, uint64_t(index) * 4 + 4);
    const Section& text = m_sections[kSecStrText];
    const uint8_t* base = m_bytes.data + text.offset;
    const uint32_t off = GetU32(m_bytes.data + m_sections[kSecStrOffsets].offset + uint64_t(index) * 4);
    if (off < 4 || off >= text.size) Damaged("damaged string table (entry " + std::to_string(index) + " out of range)");
    VerifyRange(kSecStrText, off - 4, off);
    const uint32_t len = GetU32(base + off - 4);
    if (len == 0 || len >= text.size - off) Damaged("damaged string table (entry " + std::to_string(index) + " too long)");
    VerifyRange(kSecStrText, off, uint64_t(off) + len + 1);
    if (base[off + len] != 0) Damaged("damaged string table (entry " + std::to_string(index) + " not closed)");
    if (m_tag) return Str::FromSegment(m_tag, index);
    if (m_texts.empty()) m_texts.resize(m_stringCount);
    Str& s = m_texts[index];
    if (s.empty()) s = Str(std::string_view(reinterpret_cast<const char*>(base + off), len));
    return s;
}

const uint8_t* CatalogueImage::RecordBytes(uint32_t index) const {
    const uint64_t at = uint64_t(index) * m_recordSize;
    VerifyRange(kSecRecords, at, at + m_recordSize);
    return (m_inPlace ? m_inPlace : m_bytes.data + m_sections[kSecRecords].offset) + at;
}

Str CatalogueImage::RecordText(uint32_t handle) const {
    if (handle == 0) return Str();
    if ((handle & ~Str::kSegmentIndexMask) != m_recordTag) Damaged("damaged record (text reference)");
    return Text(handle & Str::kSegmentIndexMask);
}

Str CatalogueImage::RecordId(uint32_t index) const {
    const uint8_t* p = RecordBytes(index);
    return m_version == kCatalogueVersion ? RecordText(GetU32(p + offsetof(SongData, id))) : Text(GetU32(p));
}

// Before a record is handed out in place: each text reference names a checked text of this
// table, and the flags are bools.
void CatalogueImage::CheckInPlace(uint32_t index) const {
    static const std::vector<size_t> texts = [] {
        std::vector<size_t> v;
        SongData probe;
        for (const SongField& f : SongFields())
            if (f.type == SongFieldType::String)
                v.push_back(size_t(reinterpret_cast<const char*>(&(probe.*f.str)) - reinterpret_cast<const char*>(&probe)));
        return v;
    }();
    const uint8_t* p = RecordBytes(index);
    for (size_t at : texts) {
        const uint32_t h = GetU32(p + at);
        if (h == 0) continue;
        if ((h & ~Str::kSegmentIndexMask) != m_recordTag ||
            (h & Str::kSegmentIndexMask) >= m_stringCount)
            Damaged("damaged record " + std::to_string(index) + " (string index out of range)");
        if (!m_textsChecked) Text(h & Str::kSegmentIndexMask);
    }
    if (p[offsetof(SongData, isYoutube)] > 1 || p[offsetof(SongData, liveNow)] > 1 ||
        p[offsetof(SongData, add_DateTime) + offsetof(DateTime, kind)] > uint8_t(DateTimeKind::Local))
        Damaged("damaged record " + std::to_string(index));
}

void CatalogueImage::Build(uint32_t index, SongData& song) const {
    const uint8_t* p = RecordBytes(index);
    if (m_version != kCatalogueVersion) return BuildV3(p, index, song);
    // A version-4 record copied, its text references made this run's handles.
    CheckInPlace(index);
    std::memcpy(static_cast<void*>(&song), p, sizeof(SongData));
    if (m_tag != m_recordTag)
        for (const SongField& f : SongFields())
            if (f.type == SongFieldType::String) song.*f.str = RecordText((song.*f.str).handle());
    if (!m_loaded) song.add_DateTime = DateTime{};  // the load's date, which the file holds already
}

void CatalogueImage::BuildV3(const uint8_t* p, uint32_t index, SongData& song) const {
    struct Layout {
        std::vector<Str SongData::*> strings;
        std::vector<int32_t SongData::*> ints;
    };
    static const Layout layout = [] {
        Layout l;
        for (const SongField& f : SongFields()) {
            if (f.type == SongFieldType::String) l.strings.push_back(f.str);
            if (f.type == SongFieldType::Int) l.ints.push_back(f.i32);
        }
        return l;
    }();
    // The record's fields in file order.
    const bool direct = m_textsChecked && m_tag;  // every text checked already
    for (Str SongData::*member : layout.strings) {
        const uint32_t t = GetU32(p);
        p += 4;
        if (direct && t < m_stringCount) song.*member = Str::FromSegment(m_tag, t);
        else song.*member = Text(t);
    }
    for (int32_t SongData::*member : layout.ints) {
        song.*member = int32_t(GetU32(p));
        p += 4;
    }
    if (*p & ~3u) Damaged("damaged record " + std::to_string(index));
    song.isYoutube = (*p & 1) != 0;
    song.liveNow = (*p & 2) != 0;
    if (!m_loaded) return;
    if (index < m_loadCount) {
        const uint32_t rank = Array<uint32_t>(kSecDateRank)[index];
        const auto dates = Array<int64_t>(kSecDates);
        if (uint64_t(rank) * 2 + 1 >= dates.size()) Damaged("damaged index (date rank)");
        song.add_DateTime = DateTime{dates[size_t(rank) * 2], DateTimeKind(dates[size_t(rank) * 2 + 1])};
    } else if (index == m_loadCount && m_stop == StopKind::RepeatedId) {
        song.add_DateTime = m_stopDate;  // the load dated it before it met the repeated id
    }
}

const SongRef& CatalogueImage::Record(uint32_t index) {
    if (index >= m_recordCount) Damaged("record index out of range");
    RecordBlock& b = *m_block;
    if (b.built[index >> 6] >> (index & 63) & 1) return m_refs[index];
    // Past a screenful of records a bulk read is under way: check the whole string table once
    // rather than each text as it comes.
    // (Damage found so is left to the per-text checks, which stop at the first record it hurts.)
    if (b.builtCount == 4096 && !m_textsChecked) {
        try {
            CheckAllTexts();
        } catch (const CatalogueDamaged&) {
        }
    }
    SongData* song;
    if (m_inPlace && m_loaded) {
        // As the file holds it (dates included); a record taken before the load is built
        // instead, without its date.
        CheckInPlace(index);
        song = reinterpret_cast<SongData*>(m_inPlace) + index;
    } else {
        song = new (&b.songs[index]) SongData();
        try {
            Build(index, *song);
        } catch (...) {
            song->~SongData();
            throw;
        }
    }
    new (&m_refs[index]) SongRef(m_block, song);
    b.built[index >> 6] |= uint64_t(1) << (index & 63);
    if (index < m_loadCount) ++m_builtLoaded;
    if (++b.builtCount == b.count && m_mapped && !m_inPlace) {
        // Every record is built: their bytes in the file are not read again (a fresh check
        // would fault them back in), so they need not stay mapped in the process.
        Release(kSecRecords);
    }
    return m_refs[index];
}

void CatalogueImage::SetLoaded() {
    if (m_loaded) return;
    m_loaded = true;
    RecordBlock& b = *m_block;
    for (uint32_t i = 0; i <= m_loadCount && i < m_recordCount; ++i) {
        if (!(b.built[i >> 6] >> (i & 63) & 1)) continue;
        SongData copy;
        Build(i, copy);
        b.songs[i].add_DateTime = copy.add_DateTime;
    }
}

uint64_t CatalogueImage::FileEnd() const {
    uint64_t end = 0;
    for (const Section& s : m_sections) end = std::max(end, s.offset + s.size);
    return (end + 63) & ~uint64_t(63);
}

bool CatalogueImage::VerifyAll(std::string* error) const {
    try {
        for (uint32_t s = 0; s < kCatalogueSectionCount; ++s) Bytes(s);
        // The bytes between the parts belong to no checksum: the writer leaves them zero.
        std::vector<std::pair<uint64_t, uint64_t>> spans;
        spans.emplace_back(0, kHeaderSize + 16 * uint64_t(kCatalogueSectionCount) + 8 * m_chunkCount);
        for (const Section& sec : m_sections) spans.emplace_back(sec.offset, sec.offset + sec.size);
        spans.emplace_back(FileEnd(), FileEnd());
        std::sort(spans.begin(), spans.end());
        for (size_t k = 0; k + 1 < spans.size(); ++k)
            for (uint64_t at = spans[k].second; at < spans[k + 1].first && at < m_bytes.size; ++at)
                if (m_bytes.data[at] != 0) Damaged("damaged padding at byte " + std::to_string(at));
        CheckAllTexts();
    } catch (const CatalogueDamaged& e) {
        if (error) *error = e.what();
        return false;
    }
    return true;
}

}  // namespace ktv
