// Catalogue asset file, version 2. All integers little-endian.
//
//   header (36 bytes)
//     0  6  magic "KTVCAT"
//     6  2  u16 version = 2
//     8  2  u16 record size in bytes (177)
//    10  2  u16 reserved = 0
//    12  4  u32 string count S
//    16  4  u32 record count N
//    20  8  u64 string table size in bytes T
//    28  8  u64 checksum of bytes 0-27
//   string table (T bytes): S times { u32 byte length, UTF-8 bytes, one NUL }, each distinct
//     text once; then u64 checksum of those T bytes. This is the string pool's own layout, so
//     the load hands the table to the pool as it is instead of copying every text.
//   records: in chunks of 256 (the last one shorter), each chunk followed by the u64 checksum
//     of its bytes; one record is
//       40 x u32  string-table index of every string field, in declared field order
//        4 x i32  the int fields, in declared field order
//        1 x u8   flags: bit 0 isYoutube, bit 1 liveNow, other bits zero
//   add_DateTime is not stored: the load parses it from add_date.
//
// The checksum folds 8-byte little-endian words (the tail zero-padded, the length mixed in)
// with an FNV-style multiply and a shift: any change of one word is always caught, and it runs
// near memory speed. Per-chunk checksums let a damaged file give back every record before the
// damage instead of all or nothing; a chunk that fails its checksum or is cut short is dropped
// whole, so no unverified record is ever handed out.
//
// Version 1 (no NUL after each text) is refused: only our import and generator write assets,
// and they are rebuilt with the application.
#include "catalogue/CatalogueAsset.h"

#include "app/HugePages.h"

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
#include <vector>

namespace ktv {

namespace {

constexpr char kMagic[6] = {'K', 'T', 'V', 'C', 'A', 'T'};
constexpr uint16_t kVersion = 2;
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

bool WriteCatalogueAsset(const std::string& path, const BookHolderSong& asset, std::string* error) {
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

std::optional<BookHolderSong> ReadCatalogueAsset(const std::string& path, std::string* error) {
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

std::optional<BookHolderSong> OpenCatalogueAsset(const std::string& path, std::string* error) {
    return ReadCatalogueAsset(path, error);
}

}  // namespace ktv
