#include "platform/file_names.h"

#include "platform/windows/win32.h"

namespace wrenlow::platform {

Status<> link_file(const std::filesystem::path& existing, const std::filesystem::path& link) {
  if (!::CreateHardLinkW(link.c_str(), existing.c_str(), nullptr)) return err(win32::last_error_text());
  return {};
}

// A folder cannot be flushed by the program here (sync_directory), so the rename itself is made
// durable: the caller's single flush afterwards then has nothing left to do.
Status<> rename_over_unflushed(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::string failure;
  if (!win32::rename_replacing(from.c_str(), to.c_str(), true, failure)) return err(std::move(failure));
  return {};
}

}  // namespace wrenlow::platform
