#include "platform/file_handle.h"

#include <limits>

#include "platform/windows/native_file.h"

namespace wrenlow::platform {
namespace {

using win32::last_error_text;

Err<std::string> last_error() { return err(last_error_text()); }

// The largest piece one call moves; the calls count in 32 bits.
constexpr std::size_t kMaxChunk = 1u << 30;

DWORD chunk(std::size_t size) { return static_cast<DWORD>(std::min(size, kMaxChunk)); }

OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

// A positioned call on a synchronous handle moves the handle's position as well; it is put back.
class KeepPosition {
 public:
  explicit KeepPosition(HANDLE handle) : handle_(handle) {
    LARGE_INTEGER zero{};
    kept_ = ::SetFilePointerEx(handle_, zero, &position_, FILE_CURRENT) != 0;
  }
  ~KeepPosition() {
    if (kept_) ::SetFilePointerEx(handle_, position_, nullptr, FILE_BEGIN);
  }
  KeepPosition(const KeepPosition&) = delete;
  KeepPosition& operator=(const KeepPosition&) = delete;

 private:
  HANDLE handle_;
  LARGE_INTEGER position_{};
  bool kept_ = false;
};

}  // namespace

void FileHandle::close() noexcept { NativeFile::take(*this).reset(); }

namespace win32 {

Status<> write_all_handle(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk(bytes.size()), &written, nullptr)) return last_error();
    bytes.remove_prefix(written);
  }
  return {};
}

Status<> flush_handle(HANDLE handle) {
  if (!::FlushFileBuffers(handle)) return last_error();
  return {};
}

}  // namespace win32

Result<FileHandle> open_existing_read_write(const std::filesystem::path& path) {
  win32::UniqueHandle handle(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, win32::kShareAll, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return last_error();
  return NativeFile::adopt(std::move(handle));
}

namespace {

win32::UniqueHandle open_for_reading(const std::filesystem::path& path) {
  return win32::UniqueHandle(::CreateFileW(path.c_str(), GENERIC_READ, win32::kShareAll, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

Result<FileHandle> open_existing_read_only(const std::filesystem::path& path) {
  win32::UniqueHandle handle = open_for_reading(path);
  if (!handle) return last_error();
  return NativeFile::adopt(std::move(handle));
}

Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path) {
  win32::UniqueHandle handle = open_for_reading(path);
  if (!handle) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::optional<std::string>();
    return err(win32::error_text(error));
  }
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(handle.get(), buffer, sizeof buffer, &read, nullptr)) return last_error();
    if (read == 0) break;
    bytes.append(buffer, read);
  }
  return std::optional<std::string>(std::move(bytes));
}

Status<> write_all(FileHandle& file, std::string_view bytes) {
  return win32::write_all_handle(NativeFile::handle(file), bytes);
}

Status<> write_all_at(FileHandle& file, std::uint64_t offset, std::string_view bytes) {
  const HANDLE handle = NativeFile::handle(file);
  KeepPosition keep(handle);
  while (!bytes.empty()) {
    OVERLAPPED where = at_offset(offset);
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk(bytes.size()), &written, &where)) return last_error();
    bytes.remove_prefix(written);
    offset += written;
  }
  return {};
}

Result<std::size_t> read_at(const FileHandle& file, std::uint64_t offset, std::span<char> buffer) {
  const HANDLE handle = NativeFile::handle(file);
  KeepPosition keep(handle);
  OVERLAPPED where = at_offset(offset);
  DWORD read = 0;
  if (!::ReadFile(handle, buffer.data(), chunk(buffer.size()), &read, &where)) {
    if (::GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
    return last_error();
  }
  return static_cast<std::size_t>(read);
}

Status<> sync_file(FileHandle& file) { return win32::flush_handle(NativeFile::handle(file)); }

Result<std::uint64_t> file_size(const FileHandle& file) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(NativeFile::handle(file), &size)) return last_error();
  return static_cast<std::uint64_t>(size.QuadPart);
}

}  // namespace wrenlow::platform
