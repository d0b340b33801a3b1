#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/BookHolderSong.h"
#include "catalogue/CatalogueImage.h"

namespace ktv {

// The shipped catalogue asset file (format documented in the README).
// Writing goes to a temporary file renamed into place, so a failed write leaves no half file.
bool WriteCatalogueAsset(const std::string& path, const BookHolderSong& asset, std::string* error);

// Reads the whole asset (version 4, or the older versions 2 and 3), every part checked. A damaged or
// truncated file yields the records read before the damage (possibly none) and sets *error;
// it never crashes and never yields a partial record. Returns none only when the file cannot
// be opened or is not a catalogue asset at all. The records share one allocation; the
// references alias it. A version-4 file that passes every check comes with its opened image,
// so loading it needs no index build.
std::optional<BookHolderSong> ReadCatalogueAsset(const std::string& path, std::string* error);

// Opens the asset for the catalogue without reading it: the file is mapped, and the records,
// orders and indexes are read from it as the queries need them, each part checked against its
// checksums on first use (SongDataManager::LoadDataFromAsset takes the opened file). A file cut
// short gives its records that are wholly there and pass their checks, and sets *error. An
// asset of an older version (2 or 3) is rebuilt from its records and written back in place (kept in
// memory when the write fails). None only when the file cannot be opened or is no asset.
std::optional<BookHolderSong> OpenCatalogueAsset(const std::string& path, std::string* error);

// The bytes WriteCatalogueAsset writes (none, with *error, for a list with an empty entry).
// slot: the string segment slot the records' text references name; a run uses a file's records
// in place only when its string table gets that slot (the first file mapped does).
std::optional<std::string> CatalogueAssetBytes(const BookHolderSong& asset, std::string* error,
                                               uint32_t slot = kCatalogueRecordSlot);
// For tools and tests that craft files: where each section of a version-3 or 4 file lies (offset,
// size; none when the header is not one), and every checksum recomputed after bytes were
// changed on purpose (a writer fault rather than damage).
struct CatalogueAssetSection {
    uint64_t offset = 0;
    uint64_t size = 0;
};
std::optional<std::vector<CatalogueAssetSection>> CatalogueAssetSections(const std::string& bytes);
void ResealCatalogueAsset(std::string& bytes);

// The older formats (versions 2 and 3), for tests of the rebuild.
bool WriteCatalogueAssetVersion2(const std::string& path, const BookHolderSong& asset, std::string* error);
bool WriteCatalogueAssetVersion3(const std::string& path, const BookHolderSong& asset, std::string* error);

// The checksum that guards each section of the file (tools and tests that craft files use it).
uint64_t CatalogueAssetChecksum(const void* data, size_t size);

}  // namespace ktv
