#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "catalogue/BookHolderSong.h"

namespace ktv {

// The shipped catalogue asset file (format documented in the README).
// Writing goes to a temporary file renamed into place, so a failed write leaves no half file.
bool WriteCatalogueAsset(const std::string& path, const BookHolderSong& asset, std::string* error);

// Reads the asset. A damaged or truncated file yields the records read before the damage
// (possibly none) and sets *error; it never crashes and never yields a partial record.
// Returns none only when the file cannot be opened or is not a catalogue asset at all.
// The records share one allocation; the references alias it.
std::optional<BookHolderSong> ReadCatalogueAsset(const std::string& path, std::string* error);

// Opens the asset for the catalogue: as ReadCatalogueAsset, for SongDataManager::LoadDataFromAsset.
std::optional<BookHolderSong> OpenCatalogueAsset(const std::string& path, std::string* error);

// The checksum that guards each section of the file (tools and tests that craft files use it).
uint64_t CatalogueAssetChecksum(const void* data, size_t size);

}  // namespace ktv
