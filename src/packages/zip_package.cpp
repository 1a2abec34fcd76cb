#include "zip_package.h"

#include <cerrno>
#include <cstdio>

#include "base/os_error.h"
#include "base/path_text.h"

namespace wrenlow::packages {
namespace {

constexpr std::size_t kReadChunk = 256 * 1024;

std::string text_of(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  zip_error_fini(error);
  return text;
}

}  // namespace

Result<ZipArchive, ZipOpenFailure> open_zip_package(const std::filesystem::path& path) {
  errno = 0;
  std::FILE* file = fopen_path(path, "rb");
  if (file == nullptr) return err(ZipOpenFailure{true, os_error_text(errno != 0 ? errno : EIO)});
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_filep_create(file, 0, -1, &error);
  if (source == nullptr) {
    std::fclose(file);
    return err(ZipOpenFailure{false, text_of(&error)});
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    zip_source_free(source);  // closes the file
    return err(ZipOpenFailure{false, text_of(&error)});
  }
  zip_error_fini(&error);
  return ZipArchive(archive);
}

std::string zip_archive_error_text(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

std::string zip_entry_error_text(zip_file_t* entry) { return zip_error_strerror(zip_file_get_error(entry)); }

Result<std::string> read_zip_entry(zip_file_t* entry, std::optional<std::uint64_t> limit) {
  std::string bytes;
  std::string chunk(kReadChunk, '\0');
  for (;;) {
    const zip_int64_t got = zip_fread(entry, chunk.data(), chunk.size());
    if (got < 0) return err(zip_entry_error_text(entry));
    if (got == 0) return bytes;
    if (limit && bytes.size() + static_cast<std::uint64_t>(got) > *limit) {
      return err("entry holds more than its stated " + std::to_string(*limit) + " bytes");
    }
    bytes.append(chunk.data(), static_cast<std::size_t>(got));
  }
}

}  // namespace wrenlow::packages
