#include "platform/private_files.h"

#include "platform/internal/private_files.h"
#include "platform/windows/native_file.h"

namespace wrenlow::platform {
namespace {

using win32::last_error_text;

Err<std::string> last_error() { return err(last_error_text()); }

Status<> set_private_on(HANDLE handle, bool directory) {
  win32::PrivateDescriptor descriptor;
  std::string failure;
  if (!win32::private_descriptor(directory, descriptor, failure)) return err(std::move(failure));
  if (!win32::apply_dacl(handle, descriptor.get(), failure)) return err(std::move(failure));
  return {};
}

}  // namespace

namespace win32 {

Result<UniqueHandle> create_new_private(const std::filesystem::path& path) {
  PrivateDescriptor descriptor;
  std::string failure;
  if (!private_descriptor(false, descriptor, failure)) return err(std::move(failure));
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
  // CREATE_NEW refuses every existing name, a link (even one leading nowhere) included, and the
  // access list is the file's from its first moment.
  UniqueHandle handle(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC, kShareAll,
                                    &security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
  if (!handle) return last_error();
  return handle;
}

}  // namespace win32

Result<FileHandle> create_private_file(const std::filesystem::path& path) {
  WRENLOW_TRY(win32::UniqueHandle handle, win32::create_new_private(path));
  return NativeFile::adopt(std::move(handle));
}

Result<FileHandle> create_new_file(const std::filesystem::path& path) {
  // No security attributes: the file takes the entries the folder hands down, as a file any
  // program creates there does.
  win32::UniqueHandle handle(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, win32::kShareAll, nullptr,
                                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle) return last_error();
  return NativeFile::adopt(std::move(handle));
}

Status<> create_private_directory(const std::filesystem::path& path) {
  win32::PrivateDescriptor descriptor;
  std::string failure;
  if (!win32::private_descriptor(true, descriptor, failure)) return err(std::move(failure));
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
  if (!::CreateDirectoryW(path.c_str(), &security)) return last_error();
  return {};
}

namespace internal {

Result<bool> folder_stands(const std::filesystem::path& path) {
  if (path.empty()) return err(win32::error_text(ERROR_PATH_NOT_FOUND));
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return err(win32::error_text(ERROR_DIRECTORY));
    return true;
  }
  const DWORD error = ::GetLastError();
  if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return err(win32::error_text(error));
  return false;
}

bool names_folder(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace internal

Status<> set_private_permissions(const std::filesystem::path& path) {
  const bool directory = internal::names_folder(path);
  win32::UniqueHandle handle = win32::open_for_metadata(path.c_str(), READ_CONTROL | WRITE_DAC);
  if (!handle) return last_error();
  return set_private_on(handle.get(), directory);
}

Status<> set_private_permissions(FileHandle& file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(NativeFile::handle(file), &info)) return last_error();
  return set_private_on(NativeFile::handle(file), (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
}

Status<> sync_existing_file(const std::filesystem::path& path) {
  win32::UniqueHandle handle(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, win32::kShareAll, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return last_error();
  return win32::flush_handle(handle.get());
}

Status<> sync_directory(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.empty() ? std::filesystem::path(L".") : path;
  // NTFS journals its folder entries: a rename made with write-through is on disk when the call
  // returns, and a folder cannot be flushed without rights the program lacks. What is left is
  // to fail, like the POSIX flush does, for a folder that is not there.
  win32::UniqueHandle handle = win32::open_for_metadata(folder.c_str(), FILE_READ_ATTRIBUTES);
  if (!handle) return last_error();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) return last_error();
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return err(win32::error_text(ERROR_DIRECTORY));
  return {};
}

}  // namespace wrenlow::platform
