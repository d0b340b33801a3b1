// Catalogue asset files. Version 4 (written here, read through CatalogueImage; layout in the
// README and CatalogueImage.h) holds the records together with every order and index the
// queries read, so the catalogue maps it and reads it as it lies. The writer below builds the
// index once from the records, exactly as an in-memory load would, and lays it out.
//
// Versions 2 and 3, the older formats, are still read (and rebuilt as version 4 on open);
// version 3 is version 4 with each record packed in 177 bytes (CatalogueImage.h). Version 2,
// all integers little-endian:
//   header (36 bytes)
//     0  6  magic "KTVCAT"
//     6  2  u16 version = 2
//     8  2  u16 record size in bytes (177)
//    10  2  u16 reserved = 0
//    12  4  u32 string count S
//    16  4  u32 record count N
//    20  8  u64 string table size in bytes T
//    28  8  u64 checksum of bytes 0-27
//   string table (T bytes): S times { u32 byte length, UTF-8 bytes, one NUL }, then the u64
//     checksum of those T bytes.
//   records: in chunks of 256 (the last one shorter), each chunk followed by the u64 checksum
//     of its bytes; a record is 40 u32 string indices, 4 i32, 1 flags byte.
//
// The checksum folds 8-byte little-endian words (the tail zero-padded, the length mixed in)
// with an FNV-style multiply and a shift: any change of one word is always caught, and it runs
// near memory speed.
#include "catalogue/CatalogueAsset.h"

#include "app/HugePages.h"
#include "app/Log.h"
#include "catalogue/CatalogueImage.h"
#include "catalogue/CatalogueIndex.h"
#include "catalogue/SongDictionary.h"
#include "catalogue/ZhTwDate.h"
#include "platform/AtomicFile.h"

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <array>
#include <span>
#include <vector>

namespace ktv {

namespace {

constexpr char kMagic[6] = {'K', 'T', 'V', 'C', 'A', 'T'};
constexpr uint16_t kVersion = 2;  // of the older format written and read below
constexpr uint16_t kVersion3 = 3;
constexpr size_t kHeaderSize = 36;
constexpr size_t kChecksumSize = 8;
constexpr size_t kChunkRecords = 256;

struct Layout {
    std::vector<Str SongData::*> strings;
    std::vector<int32_t SongData::*> ints;
    size_t recordSize = 0;
};

const Layout& RecordLayout() {
    static const Layout layout = [] {
        Layout l;
        for (const SongField& f : SongFields()) {
            if (f.type == SongFieldType::String) l.strings.push_back(f.str);
            if (f.type == SongFieldType::Int) l.ints.push_back(f.i32);
        }
        l.recordSize = l.strings.size() * 4 + l.ints.size() * 4 + 1;
        return l;
    }();
    return layout;
}

void PutU16(std::string& out, uint16_t v) {
    out.push_back(char(v & 0xff));
    out.push_back(char(v >> 8));
}
void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}
void PutU64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}
uint16_t GetU16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t GetU32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t GetU64(const unsigned char* p) { return uint64_t(GetU32(p)) | (uint64_t(GetU32(p + 4)) << 32); }

void SetError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Reads exactly n bytes or reports how many it got.
size_t ReadSome(std::FILE* f, void* dst, size_t n) { return n == 0 ? 0 : std::fread(dst, 1, n, f); }

}  // namespace

uint64_t CatalogueAssetChecksum(const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    constexpr uint64_t kPrime = 1099511628211ull;
    // Four independent lanes (word i goes to lane i % 4) keep four multiplies in flight; each
    // step is a bijection of the lane, and so is folding the lanes, so one changed word always
    // changes the result.
    uint64_t lane[4];
    for (int k = 0; k < 4; ++k) lane[k] = 14695981039346656037ull ^ (uint64_t(size) * 0x9e3779b97f4a7c15ull) ^ uint64_t(k);
    auto step = [](uint64_t h, uint64_t w) {
        h = (h ^ w) * kPrime;
        return h ^ (h >> 29);
    };
    size_t n = size;
    for (; n >= 32; p += 32, n -= 32)
        for (int k = 0; k < 4; ++k) lane[k] = step(lane[k], GetU64(p + 8 * k));
    int k = 0;
    for (; n >= 8; p += 8, n -= 8, ++k) lane[k] = step(lane[k], GetU64(p));
    if (n > 0) {
        unsigned char tail[8] = {};
        std::memcpy(tail, p, n);
        lane[k] = step(lane[k], GetU64(tail));
    }
    uint64_t h = lane[0];
    for (int j = 1; j < 4; ++j) h = step(h, lane[j]);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

bool WriteCatalogueAssetVersion2(const std::string& path, const BookHolderSong& asset, std::string* error) {
    const Layout& layout = RecordLayout();
    if (error) error->clear();
    if (asset.songDatas.size() > UINT32_MAX) {
        SetError(error, "catalogue asset " + path + ": too many records");
        return false;
    }
    // The texts are interned, so the handle identifies a distinct text.
    std::unordered_map<uint32_t, uint32_t> indexOf;
    std::vector<Str> texts;
    std::vector<uint32_t> indices;
    indices.reserve(asset.songDatas.size() * layout.strings.size());
    for (const SongRef& song : asset.songDatas) {
        if (!song) {
            SetError(error, "catalogue asset " + path + ": the song list holds an empty entry");
            return false;
        }
        for (auto member : layout.strings) {
            Str s = (*song).*member;
            auto [it, added] = indexOf.try_emplace(s.handle(), uint32_t(texts.size()));
            if (added) texts.push_back(s);
            indices.push_back(it->second);
        }
    }
    // Texts used by more than one record first, then the ones of a single record, each part in
    // first-appearance order: the load looks a text up per field, and the shared ones (singers,
    // initials, categories) are then few enough bytes to stay in the cache while the others are
    // met in file order.
    {
        std::vector<uint32_t> uses(texts.size(), 0);
        for (uint32_t i : indices) ++uses[i];
        std::vector<uint32_t> order(texts.size());
        std::iota(order.begin(), order.end(), 0u);
        std::stable_partition(order.begin(), order.end(), [&](uint32_t i) { return uses[i] > 1; });
        std::vector<uint32_t> newIndex(texts.size());
        std::vector<Str> sorted(texts.size());
        for (uint32_t k = 0; k < order.size(); ++k) {
            newIndex[order[k]] = k;
            sorted[k] = texts[order[k]];
        }
        for (uint32_t& i : indices) i = newIndex[i];
        texts.swap(sorted);
    }

    std::string table;
    for (Str s : texts) {
        PutU32(table, uint32_t(s.size()));
        table.append(s.view());
        table.push_back('\0');
    }
    std::string header(kMagic, sizeof kMagic);
    PutU16(header, kVersion);
    PutU16(header, uint16_t(layout.recordSize));
    PutU16(header, 0);
    PutU32(header, uint32_t(texts.size()));
    PutU32(header, uint32_t(asset.songDatas.size()));
    PutU64(header, table.size());
    PutU64(header, CatalogueAssetChecksum(header.data(), header.size()));
    PutU64(table, CatalogueAssetChecksum(table.data(), table.size()));

    std::string tmp = path + ".tmp-" + std::to_string(::getpid());
    FilePtr f(std::fopen(tmp.c_str(), "wb"));
    if (!f) {
        SetError(error, "catalogue asset " + tmp + ": cannot create: " + std::strerror(errno));
        return false;
    }
    bool ok = std::fwrite(header.data(), 1, header.size(), f.get()) == header.size() &&
              std::fwrite(table.data(), 1, table.size(), f.get()) == table.size();
    std::string chunk;
    const size_t count = asset.songDatas.size();
    for (size_t start = 0; ok && start < count; start += kChunkRecords) {
        chunk.clear();
        size_t end = std::min(count, start + kChunkRecords);
        for (size_t r = start; r < end; ++r) {
            const SongData& song = *asset.songDatas[r];
            const uint32_t* idx = &indices[r * layout.strings.size()];
            for (size_t k = 0; k < layout.strings.size(); ++k) PutU32(chunk, idx[k]);
            for (auto member : layout.ints) PutU32(chunk, uint32_t(song.*member));
            chunk.push_back(char((song.isYoutube ? 1 : 0) | (song.liveNow ? 2 : 0)));
        }
        PutU64(chunk, CatalogueAssetChecksum(chunk.data(), chunk.size()));
        ok = std::fwrite(chunk.data(), 1, chunk.size(), f.get()) == chunk.size();
    }
    ok = ok && std::fflush(f.get()) == 0 && ::fsync(::fileno(f.get())) == 0;
    int savedErrno = errno;
    ok = std::fclose(f.release()) == 0 && ok;
    if (!ok) {
        std::remove(tmp.c_str());
        SetError(error, "catalogue asset " + tmp + ": write failed: " + std::strerror(savedErrno ? savedErrno : EIO));
        return false;
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        savedErrno = errno;
        std::remove(tmp.c_str());
        SetError(error, "catalogue asset " + path + ": cannot replace: " + std::strerror(savedErrno));
        return false;
    }
    return true;
}

static std::optional<BookHolderSong> ReadVersion2(const std::string& path, std::string* error) {
    const Layout& layout = RecordLayout();
    const std::string what = "catalogue asset " + path + ": ";
    if (error) error->clear();
    FilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        SetError(error, what + "cannot open: " + std::strerror(errno));
        return std::nullopt;
    }
    if (std::fseek(f.get(), 0, SEEK_END) != 0) {
        SetError(error, what + "cannot read");
        return std::nullopt;
    }
    long endPos = std::ftell(f.get());
    std::rewind(f.get());
    if (endPos < 0) {
        SetError(error, what + "cannot read");
        return std::nullopt;
    }
    const uint64_t fileSize = uint64_t(endPos);

    unsigned char header[kHeaderSize];
    size_t got = ReadSome(f.get(), header, kHeaderSize);
    if (got < 8 || std::memcmp(header, kMagic, sizeof kMagic) != 0) {
        SetError(error, what + "not a catalogue asset");
        return std::nullopt;
    }
    if (uint16_t version = GetU16(header + 6); version != kVersion) {
        SetError(error, what + "unsupported version " + std::to_string(version) + " (this build reads version " +
                            std::to_string(kVersion) + "; rebuild the asset with the import)");
        return std::nullopt;
    }
    BookHolderSong result;
    if (got < kHeaderSize) {
        SetError(error, what + "truncated in the header");
        return result;
    }
    if (CatalogueAssetChecksum(header, 28) != GetU64(header + 28)) {
        SetError(error, what + "damaged header (checksum mismatch)");
        return result;
    }
    if (GetU16(header + 8) != layout.recordSize) {
        SetError(error, what + "unsupported record layout");
        return std::nullopt;
    }
    const uint32_t stringCount = GetU32(header + 12);
    const uint32_t recordCount = GetU32(header + 16);
    const uint64_t tableSize = GetU64(header + 20);

    // Every size from the file is checked against the bytes really present before anything is
    // allocated for it, so a damaged count cannot make the load take huge memory.
    if (tableSize > fileSize - kHeaderSize || fileSize - kHeaderSize - tableSize < kChecksumSize) {
        SetError(error, what + "truncated in the string table");
        return result;
    }
    if (uint64_t(stringCount) * 5 > tableSize) {
        SetError(error, what + "damaged string table (count larger than the table)");
        return result;
    }
    std::vector<Str> texts(stringCount);
    {
        const size_t bufferSize = size_t(tableSize + kChecksumSize);
        std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(bufferSize);
        AdviseHugePages(buffer.get(), bufferSize);
        const auto* table = reinterpret_cast<const unsigned char*>(buffer.get());
        if (ReadSome(f.get(), buffer.get(), bufferSize) != bufferSize) {
            SetError(error, what + "truncated in the string table");
            return result;
        }
        if (CatalogueAssetChecksum(table, tableSize) != GetU64(table + tableSize)) {
            SetError(error, what + "damaged string table (checksum mismatch)");
            return result;
        }
        // Every entry is checked here, the NUL too: the pool relies on the layout it is given.
        std::vector<std::string_view> views(stringCount);
        uint64_t pos = 0;
        for (uint32_t i = 0; i < stringCount; ++i) {
            if (tableSize - pos < 5) {
                SetError(error, what + "damaged string table (entry " + std::to_string(i) + " cut short)");
                return result;
            }
            uint32_t len = GetU32(table + pos);
            pos += 4;
            if (len >= tableSize - pos || table[pos + len] != 0) {
                SetError(error, what + "damaged string table (entry " + std::to_string(i) + " too long)");
                return result;
            }
            views[i] = std::string_view(buffer.get() + pos, len);
            pos += len + 1;
        }
        if (pos != tableSize) {
            SetError(error, what + "damaged string table (size mismatch)");
            return result;
        }
        if constexpr (std::endian::native == std::endian::little)
            Str::InternStored(std::move(buffer), bufferSize, views.data(), views.size(), texts.data());
        else  // the lengths in the file are not in the pool's byte order
            Str::InternMany(views.data(), views.size(), texts.data());
    }

    const uint64_t recordBytesLeft = fileSize - kHeaderSize - tableSize - kChecksumSize;
    const uint64_t fitting = recordBytesLeft / layout.recordSize;
    auto block = std::make_shared<std::vector<SongData>>();
    block->reserve(size_t(std::min<uint64_t>(recordCount, fitting)));
    AdviseHugePages(block->data(), block->capacity() * sizeof(SongData));

    std::vector<unsigned char> chunk(kChunkRecords * layout.recordSize + kChecksumSize);
    std::string failure;
    for (uint64_t start = 0; start < recordCount && failure.empty(); start += kChunkRecords) {
        size_t n = size_t(std::min<uint64_t>(kChunkRecords, recordCount - start));
        size_t bytes = n * layout.recordSize;
        if (ReadSome(f.get(), chunk.data(), bytes + kChecksumSize) != bytes + kChecksumSize) {
            failure = "truncated after " + std::to_string(start) + " of " + std::to_string(recordCount) + " records";
            break;
        }
        if (CatalogueAssetChecksum(chunk.data(), bytes) != GetU64(chunk.data() + bytes)) {
            failure = "damaged records " + std::to_string(start) + "-" + std::to_string(start + n - 1) +
                      " (checksum mismatch)";
            break;
        }
        for (size_t r = 0; r < n; ++r) {
            const unsigned char* p = chunk.data() + r * layout.recordSize;
            SongData& song = block->emplace_back();
            bool bad = false;
            for (auto member : layout.strings) {
                uint32_t idx = GetU32(p);
                p += 4;
                if (idx >= stringCount) {
                    bad = true;
                    break;
                }
                song.*member = texts[idx];
            }
            uint8_t flags = 0;
            if (!bad) {
                for (auto member : layout.ints) {
                    song.*member = int32_t(GetU32(p));
                    p += 4;
                }
                flags = *p;
                bad = (flags & ~3u) != 0;
            }
            if (bad) {
                block->pop_back();
                failure = "damaged record " + std::to_string(start + r);
                break;
            }
            song.isYoutube = (flags & 1) != 0;
            song.liveNow = (flags & 2) != 0;
        }
    }
    if (failure.empty()) {
        char extra;
        if (ReadSome(f.get(), &extra, 1) == 1) failure = "unexpected bytes after the last record";
    }
    if (!failure.empty()) SetError(error, what + failure);

    // The block never grows from here on, so references into it stay valid.
    result.songDatas.reserve(block->size());
    for (SongData& song : *block) result.songDatas.emplace_back(block, &song);
    return result;
}

namespace {

constexpr size_t kHeader3 = 64;
constexpr uint64_t kChunk3 = kCatalogueChunkSize;

uint64_t Align64(uint64_t v) { return (v + 63) & ~uint64_t(63); }

// What the catalogue load does with the records, worked out once when the file is written:
// how many it takes and why it stops (the load replays none of it).
struct LoadPlan {
    size_t count = 0;
    CatalogueImage::StopKind stop = CatalogueImage::StopKind::None;
    DateTime stopDate;
    std::vector<DateTime> dates;  // of the records taken
};

LoadPlan PlanLoad(const std::vector<SongRef>& songs) {
    LoadPlan plan;
    std::unordered_map<std::string_view, std::optional<DateTime>> parsed;
    std::unordered_set<std::string_view> ids;
    ids.reserve(songs.size());
    plan.dates.reserve(songs.size());
    for (const SongRef& song : songs) {
        auto [it, added] = parsed.try_emplace(song->add_date.view());
        if (added) it->second = ParseZhTwDate(song->add_date.view());
        if (!it->second) {
            plan.stop = CatalogueImage::StopKind::BadDate;
            break;
        }
        if (!ids.insert(song->id.view()).second) {
            plan.stop = CatalogueImage::StopKind::RepeatedId;
            plan.stopDate = *it->second;
            break;
        }
        plan.dates.push_back(*it->second);
    }
    plan.count = plan.dates.size();
    return plan;
}

}  // namespace

namespace {

std::optional<std::string> AssetBytes(const BookHolderSong& asset, uint16_t version, uint32_t slot, std::string* error) {
    const Layout& layout = RecordLayout();
    const size_t recordSize = version == kCatalogueVersion ? kCatalogueRecordSize : layout.recordSize;
    if (error) error->clear();
    const auto& songs = asset.songDatas;
    if (songs.size() >= UINT32_MAX) {
        SetError(error, "too many records");
        return std::nullopt;
    }
    for (const SongRef& song : songs) {
        if (!song) {
            SetError(error, "the song list holds an empty entry");
            return std::nullopt;
        }
    }
    LoadPlan plan = PlanLoad(songs);
    const std::vector<SongRef> loaded(songs.begin(), songs.begin() + long(plan.count));
    CatalogueIndex index(loaded, &plan.dates);
    SongDictionary dictionary;
    dictionary.Reserve(loaded.size());
    for (const SongRef& song : loaded) dictionary.TryAdd(song);

    // Each distinct text once (by content: records may hold equal texts under different
    // handles), the empty text first. Texts shared by several records next (few, and read by
    // every page), then each record's own texts together in record order, so building a
    // record reads a page or two of texts rather than one page per field.
    std::unordered_map<std::string_view, uint32_t> indexOf;
    std::vector<std::string_view> texts{std::string_view()};
    std::vector<uint32_t> uses{2};
    indexOf.emplace(std::string_view(), 0);
    std::vector<uint32_t> fields;
    fields.reserve(songs.size() * layout.strings.size());
    for (const SongRef& song : songs) {
        for (auto member : layout.strings) {
            auto [it, added] = indexOf.try_emplace(((*song).*member).view(), uint32_t(texts.size()));
            if (added) {
                texts.push_back(it->first);
                uses.push_back(0);
            }
            ++uses[it->second];
            fields.push_back(it->second);
        }
    }
    {
        std::vector<uint32_t> order(texts.size());
        std::iota(order.begin(), order.end(), 0u);
        std::stable_partition(order.begin(), order.end(), [&](uint32_t i) { return uses[i] > 1; });
        std::vector<uint32_t> renumber(texts.size());
        std::vector<std::string_view> sorted(texts.size());
        for (uint32_t k = 0; k < order.size(); ++k) {
            renumber[order[k]] = k;
            sorted[k] = texts[order[k]];
        }
        for (uint32_t& f : fields) f = renumber[f];
        for (auto& [t, i] : indexOf) i = renumber[i];
        texts.swap(sorted);
    }
    std::array<std::vector<uint32_t>, kCatalogueSectionCount> renumbered;
    for (uint32_t s = 0; s < kCatalogueSectionCount; ++s) {
        if (!IsTextSection(s)) continue;
        auto bytes = index.SectionBytes(s);
        renumbered[s].resize(bytes.size() / 4);
        for (size_t k = 0; k < renumbered[s].size(); ++k) {
            uint32_t handle;
            std::memcpy(&handle, bytes.data() + 4 * k, 4);
            renumbered[s][k] = indexOf.at(Str::FromHandle(handle).view());  // every index text is a record's
        }
    }
    std::string records;
    records.reserve(songs.size() * recordSize);
    const uint32_t* field = fields.data();
    if (version == kCatalogueVersion) {
        // Each record as a SongData lies in memory, its texts as handles of the string table's
        // segment slot and its date as the catalogue load gives it; padding zero.
        records.assign(songs.size() * recordSize, '\0');
        for (size_t i = 0; i < songs.size(); ++i) {
            SongData r = *songs[i];
            for (auto member : layout.strings) {
                const uint32_t t = *field++;
                r.*member = t == 0 ? Str() : Str::FromHandle(Str::TagOfSlot(slot) | t);
            }
            r.add_DateTime = i < plan.count ? plan.dates[i]
                             : i == plan.count && plan.stop == CatalogueImage::StopKind::RepeatedId ? plan.stopDate
                                                                                                     : DateTime{};
            char* out = &records[i * recordSize];
            for (const SongField& f : SongFields()) {
                const auto at = [&](const auto& member) {
                    return out + (reinterpret_cast<const char*>(&member) - reinterpret_cast<const char*>(&r));
                };
                switch (f.type) {
                    case SongFieldType::String: {
                        const uint32_t h = (r.*f.str).handle();
                        std::memcpy(at(r.*f.str), &h, 4);
                        break;
                    }
                    case SongFieldType::Int: std::memcpy(at(r.*f.i32), &(r.*f.i32), 4); break;
                    case SongFieldType::Bool: *at(r.*f.b) = char(r.*f.b ? 1 : 0); break;
                    case SongFieldType::DateTime:
                        std::memcpy(at((r.*f.dt).ticks), &(r.*f.dt).ticks, 8);
                        *at((r.*f.dt).kind) = char((r.*f.dt).kind);
                        break;
                }
            }
        }
    } else {
        for (const SongRef& song : songs) {
            for (size_t k = 0; k < layout.strings.size(); ++k) PutU32(records, *field++);
            for (auto member : layout.ints) PutU32(records, uint32_t((*song).*member));
            records.push_back(char((song->isYoutube ? 1 : 0) | (song->liveNow ? 2 : 0)));
        }
    }
    std::string text;
    std::vector<uint32_t> offsets(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        PutU32(text, uint32_t(texts[i].size()));
        offsets[i] = uint32_t(text.size());
        text.append(texts[i]);
        text.push_back('\0');
    }
    if (text.size() >= UINT32_MAX) {
        SetError(error, "string table too large");
        return std::nullopt;
    }

    std::array<std::span<const uint8_t>, kCatalogueSectionCount> sections;
    auto bytesOf = [](const auto& v) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(v.data()), v.size() * sizeof(v[0]));
    };
    for (uint32_t s = 0; s < kCatalogueSectionCount; ++s)
        sections[s] = IsTextSection(s) ? bytesOf(renumbered[s]) : index.SectionBytes(s);
    sections[kSecStrText] = bytesOf(text);
    sections[kSecStrOffsets] = bytesOf(offsets);
    sections[kSecRecords] = bytesOf(records);
    sections[kSecDictSlots] = dictionary.SlotBytes();

    uint64_t chunks = 0;
    for (const auto& sec : sections) chunks += (sec.size() + kChunk3 - 1) / kChunk3;
    const uint64_t tableEnd = kHeader3 + 16 * kCatalogueSectionCount;
    uint64_t at = Align64(tableEnd + 8 * chunks);
    std::vector<uint64_t> offsetOf(kCatalogueSectionCount);
    for (uint32_t s = 0; s < kCatalogueSectionCount; ++s) {
        // Version 4's records start on a page, so they can be mapped on their own.
        if (s == kSecRecords && version == kCatalogueVersion) at = (at + kChunk3 - 1) & ~(kChunk3 - 1);
        offsetOf[s] = at;
        at = Align64(at + sections[s].size());
    }
    std::string out(size_t(at), '\0');
    auto put32 = [&](size_t pos, uint32_t v) { std::memcpy(&out[pos], &v, 4); };
    auto put64 = [&](size_t pos, uint64_t v) { std::memcpy(&out[pos], &v, 8); };
    std::memcpy(&out[0], kMagic, sizeof kMagic);
    out[6] = char(version);
    out[8] = char(recordSize & 0xff);
    out[9] = char(recordSize >> 8);
    out[10] = char(kCatalogueSectionCount);
    put32(12, uint32_t(texts.size()));
    put32(16, uint32_t(songs.size()));
    put32(20, uint32_t(plan.count));
    put32(24, uint32_t(plan.stop) | (version == kCatalogueVersion ? slot << 16 : 0));
    put32(28, uint32_t(plan.stopDate.kind));
    put64(32, uint64_t(plan.stopDate.ticks));
    put64(40, chunks);
    uint64_t chunk = 0;
    for (uint32_t s = 0; s < kCatalogueSectionCount; ++s) {
        put64(kHeader3 + 16 * s, offsetOf[s]);
        put64(kHeader3 + 16 * s + 8, sections[s].size());
        if (!sections[s].empty()) std::memcpy(&out[offsetOf[s]], sections[s].data(), sections[s].size());
        for (uint64_t c = 0; c * kChunk3 < sections[s].size(); ++c, ++chunk) {
            const uint64_t bytes = std::min<uint64_t>(kChunk3, sections[s].size() - c * kChunk3);
            put64(tableEnd + 8 * chunk, CatalogueAssetChecksum(&out[offsetOf[s] + c * kChunk3], bytes));
        }
    }
    put64(48, CatalogueAssetChecksum(&out[tableEnd], 8 * chunks));
    std::string covered = out.substr(0, 56) + out.substr(kHeader3, 16 * kCatalogueSectionCount);
    put64(56, CatalogueAssetChecksum(covered.data(), covered.size()));
    return out;
}

bool WriteAsset(const std::string& path, const BookHolderSong& asset, uint16_t version, std::string* error) {
    auto bytes = AssetBytes(asset, version, kCatalogueRecordSlot, error);
    if (!bytes) {
        SetError(error, "catalogue asset " + path + ": " + (error ? *error : std::string()));
        return false;
    }
    std::string why;
    if (!AtomicFile::Replace(path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()),
                             0644, &why)) {
        SetError(error, "catalogue asset " + path + ": " + why);
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> CatalogueAssetBytes(const BookHolderSong& asset, std::string* error, uint32_t slot) {
    if (slot >= Str::kMaxSegments) {
        SetError(error, "no such text slot");
        return std::nullopt;
    }
    return AssetBytes(asset, kCatalogueVersion, slot, error);
}

bool WriteCatalogueAsset(const std::string& path, const BookHolderSong& asset, std::string* error) {
    return WriteAsset(path, asset, kCatalogueVersion, error);
}

bool WriteCatalogueAssetVersion3(const std::string& path, const BookHolderSong& asset, std::string* error) {
    return WriteAsset(path, asset, kVersion3, error);
}

namespace {

// The version of the file at path: 0 when it is no catalogue asset, -1 when it cannot be read.
int PeekVersion(const std::string& path, std::string* error) {
    FilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        SetError(error, "catalogue asset " + path + ": cannot open: " + std::strerror(errno));
        return -1;
    }
    unsigned char head[8];
    if (ReadSome(f.get(), head, 8) < 8 || std::memcmp(head, kMagic, sizeof kMagic) != 0) {
        SetError(error, "catalogue asset " + path + ": not a catalogue asset");
        return 0;
    }
    return GetU16(head + 6);
}

// The records of an image in order, as far as they pass their checks.
BookHolderSong Salvage(CatalogueImage& image, std::string* error) {
    BookHolderSong result;
    result.songDatas.reserve(image.RecordCount());
    try {
        for (uint32_t i = 0; i < image.RecordCount(); ++i) result.songDatas.push_back(image.Record(i));
    } catch (const CatalogueDamaged& e) {
        SetError(error, e.what() + (" after " + std::to_string(result.songDatas.size()) + " of " +
                                    std::to_string(image.RecordCount()) + " records"));
    }
    return result;
}

std::optional<BookHolderSong> Refused(const std::string& path, int version, std::string* error) {
    SetError(error, "catalogue asset " + path + ": unsupported version " + std::to_string(version) +
                        " (this build reads versions 2 to 4; rebuild the asset with the import)");
    return std::nullopt;
}

}  // namespace

std::optional<BookHolderSong> ReadCatalogueAsset(const std::string& path, std::string* error) {
    if (error) error->clear();
    const int version = PeekVersion(path, error);
    if (version <= 0) return std::nullopt;
    if (version == kVersion) return ReadVersion2(path, error);
    if (version != kVersion3 && version != kCatalogueVersion) return Refused(path, version, error);
    bool cut = false;
    auto image = CatalogueImage::Map(path, error, &cut);
    if (!image) {
        SetError(error, "catalogue asset " + path + ": " + (error ? *error : std::string()));
        return BookHolderSong{};
    }
    std::string damage;
    BookHolderSong result = Salvage(*image, &damage);
    if (damage.empty() && !image->VerifyAll(&damage) && damage.empty()) damage = "damaged";
    if (damage.empty() && cut) damage = "catalogue asset " + path + ": truncated after the last section";
    if (damage.empty()) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && uint64_t(st.st_size) > image->FileEnd())
            damage = "catalogue asset " + path + ": unexpected bytes after the last section";
        if (version == kCatalogueVersion) result.image = image;  // every part checked: the catalogue may take it as it lies
    }
    SetError(error, damage);
    return result;
}

std::optional<BookHolderSong> OpenCatalogueAsset(const std::string& path, std::string* error) {
    if (error) error->clear();
    const int version = PeekVersion(path, error);
    if (version <= 0) return std::nullopt;
    if (version == kVersion || version == kVersion3) {
        // An older asset: rebuilt from its records and written back, so the next start maps it.
        auto old = version == kVersion ? ReadVersion2(path, error) : ReadCatalogueAsset(path, error);
        if (!old || (error && !error->empty())) return old;
        if (old->image) old->image->ReleaseAll();  // read through once; the rebuilt file replaces it
        old->image.reset();
        std::string why;
        const std::string was = "catalogue asset " + path + ": version " + std::to_string(version);
        if (WriteCatalogueAsset(path, *old, &why)) {
            Debug::Log(was + " rebuilt as version " + std::to_string(kCatalogueVersion));
            return OpenCatalogueAsset(path, error);
        }
        Debug::LogWarning(was + ", not written back (" + why + ")");
        auto bytes = CatalogueAssetBytes(*old, &why);
        if (!bytes) return old;
        bool cut = false;
        BookHolderSong rebuilt;
        rebuilt.image = CatalogueImage::FromBytes(std::make_shared<const std::string>(std::move(*bytes)), &why, &cut);
        return rebuilt.image ? rebuilt : old;
    }
    if (version != kCatalogueVersion) return Refused(path, version, error);
    bool cut = false;
    auto image = CatalogueImage::Map(path, error, &cut);
    if (!image) {
        SetError(error, "catalogue asset " + path + ": " + (error ? *error : std::string()));
        return BookHolderSong{};
    }
    if (cut) {  // only the records wholly there, checked
        BookHolderSong salvaged = Salvage(*image, error);
        if (error && error->empty()) *error = "catalogue asset " + path + ": truncated after the records";
        return salvaged;
    }
    BookHolderSong result;
    result.image = std::move(image);
    return result;
}

std::optional<std::vector<CatalogueAssetSection>> CatalogueAssetSections(const std::string& bytes) {
    if (bytes.size() < kHeader3 + 16 * kCatalogueSectionCount || bytes.compare(0, 6, kMagic, 6) != 0 ||
        (bytes[6] != char(kVersion3) && bytes[6] != char(kCatalogueVersion)))
        return std::nullopt;
    std::vector<CatalogueAssetSection> out(kCatalogueSectionCount);
    for (uint32_t s = 0; s < kCatalogueSectionCount; ++s) {
        std::memcpy(&out[s].offset, &bytes[kHeader3 + 16 * s], 8);
        std::memcpy(&out[s].size, &bytes[kHeader3 + 16 * s + 8], 8);
    }
    return out;
}

void ResealCatalogueAsset(std::string& bytes) {
    auto sections = CatalogueAssetSections(bytes);
    if (!sections) return;
    const uint64_t tableEnd = kHeader3 + 16 * kCatalogueSectionCount;
    uint64_t chunk = 0;
    for (const CatalogueAssetSection& sec : *sections) {
        for (uint64_t c = 0; c * kChunk3 < sec.size; ++c, ++chunk) {
            const uint64_t n = std::min<uint64_t>(kChunk3, sec.size - c * kChunk3);
            const uint64_t sum = CatalogueAssetChecksum(&bytes[sec.offset + c * kChunk3], n);
            std::memcpy(&bytes[tableEnd + 8 * chunk], &sum, 8);
        }
    }
    uint64_t sum = CatalogueAssetChecksum(&bytes[tableEnd], 8 * chunk);
    std::memcpy(&bytes[48], &sum, 8);
    std::string covered = bytes.substr(0, 56) + bytes.substr(kHeader3, 16 * kCatalogueSectionCount);
    sum = CatalogueAssetChecksum(covered.data(), covered.size());
    std::memcpy(&bytes[56], &sum, 8);
}

}  // namespace ktv
