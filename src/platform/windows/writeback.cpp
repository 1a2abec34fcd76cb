#include "platform/writeback.h"

#include "platform/windows/native_file.h"

namespace wrenlow::platform {

// The system has no call that starts the way to the disk without waiting for it; the written
// bytes sit in the cache until the caller's flush (sync_existing_file) takes them all.
Status<> write_private_file_early(const std::filesystem::path& path, std::string_view bytes) {
  WRENLOW_TRY(win32::UniqueHandle handle, win32::create_new_private(path));
  Status<> written = win32::write_all_handle(handle.get(), bytes);
  handle.reset();
  if (!written.ok()) ::DeleteFileW(path.c_str());
  return written;
}

}  // namespace wrenlow::platform
