#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/DateTime.h"
#include "catalogue/SongData.h"

namespace ktv {

// The parts of a catalogue asset of version 3 or 4 (format in CatalogueAsset.cpp). Everything the
// queries read lies in the file as memory holds it, so opening it is a mapping and a header
// check; each part is checked against its checksums when first read.
inline constexpr uint32_t kSecStrText = 0;  // texts in the string pool's layout (length, bytes, NUL); entry 0 the empty text
inline constexpr uint32_t kSecStrOffsets = kSecStrText + 1;  // u32 per text: where its bytes begin in kSecStrText
inline constexpr uint32_t kSecRecords = kSecStrOffsets + 1;  // the records, kCatalogueRecordSize bytes each
inline constexpr uint32_t kSecDates = kSecRecords + 1;  // per distinct date, newest first: i64 ticks, i64 kind
inline constexpr uint32_t kSecDateRank = kSecDates + 1;  // u32 per loaded song: its date's position in kSecDates
inline constexpr uint32_t kSecDictSlots = kSecDateRank + 1;  // the id table: u32 song + 1 (0 empty), u32 hash of the id
inline constexpr uint32_t kSecDateOrder = kSecDictSlots + 1;  // u32: every loaded song, newest first, equal dates in catalogue order
inline constexpr uint32_t kSecDateRuns = kSecDateOrder + 1;  // u32: where each date begins in kSecDateOrder, then the song count
inline constexpr uint32_t kSecCounts = kSecDateRuns + 1;  // i32 per loaded song: request_count as written
inline constexpr uint32_t kSecSingerOfSong = kSecCounts + 1;  // u32 per loaded song: its singer group
inline constexpr uint32_t kSecSexSingerStart = kSecSingerOfSong + 1;
inline constexpr uint32_t kSecSexSingers = kSecSexSingerStart + 1;  // singer groups of each sex group, in first-appearance order
inline constexpr uint32_t kSecTitleText = kSecSexSingers + 1;  // every title followed by a NUL
inline constexpr uint32_t kSecTitleStart = kSecTitleText + 1;  // u32 per song + 1
inline constexpr uint32_t kSecSingerText = kSecTitleStart + 1;  // every singer name followed by a NUL
inline constexpr uint32_t kSecSingerStart = kSecSingerText + 1;  // u32 per singer group + 1
inline constexpr uint32_t kSecTagOrder = kSecSingerStart + 1;  // tag groups but the empty one, in zh-TW collation order
inline constexpr uint32_t kSecTopByCount = kSecTagOrder + 1;  // the kept top list by count
inline constexpr uint32_t kSecTopByDateAndCount = kSecTopByCount + 1;
inline constexpr uint32_t kSecGroupValues = kSecTopByDateAndCount + 1;  // + field: u32 text per group, first-appearance order
inline constexpr uint32_t kSecGroupSorted = kSecGroupValues + 6;  // + field: groups in byte order of their texts
inline constexpr uint32_t kSecGroupStart = kSecGroupSorted + 6;  // + field: u32 per group + 1
inline constexpr uint32_t kSecGroupSongs = kSecGroupStart + 6;  // + field: u32, each group's songs newest first
inline constexpr uint32_t kSecKeys = kSecGroupSongs + 6;  // + initials kind: u32 text per key, byte order
inline constexpr uint32_t kSecKeyStart = kSecKeys + 4;  // + initials kind
inline constexpr uint32_t kSecKeySongs = kSecKeyStart + 4;  // + initials kind
inline constexpr uint32_t kSecKeyOfSong = kSecKeySongs + 4;  // + initials kind
inline constexpr uint32_t kCatalogueSectionCount = kSecKeyOfSong + 4;

// Version 4 keeps each record as a SongData lies in memory (its text references are string
// handles of the segment slot the header names, kCatalogueRecordSlot as written), so the
// catalogue hands records out in place when its string table gets that slot;
// version 3 packed them (40 u32 texts, 4 i32, 1 flags byte) and is read only to be rebuilt.
inline constexpr uint16_t kCatalogueVersion = 4;
inline constexpr size_t kCatalogueRecordSize = sizeof(SongData);
inline constexpr size_t kCatalogueRecordSizeV3 = 177;
inline constexpr uint32_t kCatalogueRecordSlot = 1;
// Every section is checked in pieces of this size, one page: reading a record or a text makes
// resident (and checks) only the pages it lies on.
inline constexpr uint64_t kCatalogueChunkSize = 4096;

// Sections whose u32 entries are texts (string-table indices in the file).
inline bool IsTextSection(uint32_t s) {
    return (s >= kSecGroupValues && s < kSecGroupValues + 6) || (s >= kSecKeys && s < kSecKeys + 4);
}

// Thrown when a part of an opened asset fails its check on first use; nothing of it has been
// handed out. The catalogue then falls back to the records that pass (SongDataManager).
class CatalogueDamaged : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One opened asset (version 3 or 4): the file's bytes (mapped, or a buffer), checked lazily in
// page-sized chunks. A mapped version-4 file whose string table took its slot has its records
// mapped privately too and handed out where they lie once checked (a count change copies one
// page); otherwise each record is built on first use, once. Main thread only once it is handed
// to the catalogue.
class CatalogueImage {
public:
    enum class StopKind : uint32_t { None = 0, BadDate = 1, RepeatedId = 2 };

    // Maps path; null with *error when the file cannot be opened or its header, section table
    // or checksum table is not that of a version-3 or version-4 asset. *cut tells a file shorter than its
    // sections say (only the parts wholly present are readable then).
    static std::shared_ptr<CatalogueImage> Map(const std::string& path, std::string* error, bool* cut);
    // The same over bytes in memory (a rebuilt older asset that could not be written back).
    static std::shared_ptr<CatalogueImage> FromBytes(std::shared_ptr<const std::string> bytes, std::string* error,
                                                     bool* cut);
    ~CatalogueImage();
    CatalogueImage(const CatalogueImage&) = delete;
    CatalogueImage& operator=(const CatalogueImage&) = delete;

    uint32_t RecordCount() const { return m_recordCount; }
    uint32_t StringCount() const { return m_stringCount; }
    // How many records the catalogue load takes, and why it stops there (a record whose date
    // does not parse, or whose id repeats an earlier one); both worked out when it was written.
    uint32_t LoadCount() const { return m_loadCount; }
    StopKind Stop() const { return m_stop; }

    bool Present(uint32_t section) const;  // wholly inside the file
    // A section's entries, checked first (CatalogueDamaged when they do not pass).
    template <typename T>
    std::span<const T> Array(uint32_t section) const {
        const auto bytes = Bytes(section);
        return std::span<const T>(reinterpret_cast<const T*>(bytes.data()), bytes.size() / sizeof(T));
    }
    std::span<const uint8_t> Bytes(uint32_t section) const;
    // Text i of the string table, checked (bounds, layout, checksums) before it is handed out.
    Str Text(uint32_t index) const;
    // Record i, built on first use (its bytes and texts checked first). With dates, add_DateTime
    // is set as the catalogue load sets it; without, it stays zero (a record as the asset holds it).
    const SongRef& Record(uint32_t index);
    void SetLoaded();  // from now on records carry their add_DateTime (those built already too)
    // The loaded records' references side by side once every one of them is built, else null.
    const SongRef* AllLoaded() const { return m_builtLoaded == m_loadCount ? m_refs : nullptr; }
    bool Loaded() const { return m_loaded; }
    // The id of record i without building the record.
    Str RecordId(uint32_t index) const;
    DateTime StopDate() const { return m_stopDate; }

    uint16_t Version() const { return m_version; }
    // A mapped file read through once (an older version being rebuilt): its pages leave the
    // process; its texts stay readable (they come back from the page cache when read).
    void ReleaseAll() const;
    bool RecordsInPlace() const { return m_inPlace != nullptr; }  // records handed out where they lie
    uint64_t FileEnd() const;  // where the last section ends
    // Checks every part now; false (and the reason) at the first that fails.
    bool VerifyAll(std::string* error) const;

private:
    struct Bytes_ {
        const uint8_t* data = nullptr;
        size_t size = 0;
        std::shared_ptr<const void> keep;  // the mapping or the buffer
    };
    struct Section {
        uint64_t offset = 0, size = 0;
        uint64_t firstChunk = 0;
        bool present = false;
    };
    struct RecordBlock;

    CatalogueImage() = default;
    static std::shared_ptr<CatalogueImage> Parse(Bytes_ bytes, uint32_t tag, std::string* error, bool* cut, bool mapped);
    void VerifyRange(uint32_t section, uint64_t begin, uint64_t end) const;  // throws CatalogueDamaged
    void Build(uint32_t index, SongData& song) const;
    void BuildV3(const uint8_t* p, uint32_t index, SongData& song) const;
    void CheckInPlace(uint32_t index) const;  // a version-4 record's fields, before it is handed out
    Str RecordText(uint32_t handle) const;    // a version-4 text reference, checked
    bool MapRecordsPrivately(int fd);
    const uint8_t* RecordBytes(uint32_t index) const;  // record index's bytes, checked
    void CheckAllTexts() const;  // every text's bounds and layout, then Text needs no check per text
    void Release(uint32_t section) const;  // a mapped section's pages leave the process (not the page cache)
    [[noreturn]] void Damaged(const std::string& what) const;

    Bytes_ m_bytes;
    Section m_sections[kCatalogueSectionCount];
    const uint64_t* m_chunkSums = nullptr;
    uint64_t m_chunkCount = 0;
    mutable std::vector<uint64_t> m_verified;  // one bit per chunk
    mutable std::vector<uint8_t> m_sectionVerified;
    uint32_t m_stringCount = 0, m_recordCount = 0, m_loadCount = 0;
    StopKind m_stop = StopKind::None;
    DateTime m_stopDate;
    uint32_t m_tag = 0;               // the string table as a Str segment, or 0:
    mutable std::vector<Str> m_texts;  // its texts interned, built on first use
    mutable bool m_textsChecked = false;
    bool m_loaded = false;
    bool m_mapped = false;
    uint16_t m_version = 0;
    size_t m_recordSize = 0;
    uint32_t m_recordTag = 0;      // version 4: the handle bits of the records' text references
    uint8_t* m_inPlace = nullptr;  // the records, mapped privately (RecordBlock owns the mapping)
    std::string m_name;
    std::shared_ptr<RecordBlock> m_block;  // the records, which their references keep alive
    SongRef* m_refs = nullptr;             // per record, constructed when it is built
    uint32_t m_builtLoaded = 0;            // built records among the loaded ones
};

}  // namespace ktv
