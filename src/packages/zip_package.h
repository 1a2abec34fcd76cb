// MSIX packages as ZIP archives, through libzip: the package file opened and its central
// directory read, entries read whole with their CRC-32 checked at the end.
#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

namespace wrenlow::packages {

struct ZipArchiveClose {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipArchiveClose>;

struct ZipEntryClose {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using ZipEntry = std::unique_ptr<zip_file_t, ZipEntryClose>;

struct ZipOpenFailure {
  bool file = false;  // the file itself could not be opened (the system's text), else not a readable ZIP
  std::string text;
};

// Opens the file for reading, then as a ZIP archive. The archive owns the file from then on.
Result<ZipArchive, ZipOpenFailure> open_zip_package(const std::filesystem::path& path);

std::string zip_archive_error_text(zip_t* archive);
std::string zip_entry_error_text(zip_file_t* entry);

// The rest of the entry's decompressed bytes. A decompression or CRC failure is libzip's text;
// an entry that gives more than `limit` bytes fails too.
Result<std::string> read_zip_entry(zip_file_t* entry, std::optional<std::uint64_t> limit = std::nullopt);

}  // namespace wrenlow::packages
