#include "codex_home/common/durable_remove.h"

#include <system_error>

#include "base/fault_points.h"
#include "base/os_error.h"
#include "platform/private_files.h"

namespace wrenlow::codex_home {

Status<> remove_file_durably(const std::filesystem::path& path) {
  WRENLOW_TRY_STATUS(fault_point("durable_remove.unlink"));
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return err(os_error_text(ec));
  // Flushed even when there was nothing to delete: the deletion may have been made by a process
  // that died before its own flush.
  return flush_folder(path.parent_path());
}

Status<> flush_folder(const std::filesystem::path& folder) {
  WRENLOW_TRY_STATUS(fault_point("durable_remove.flush"));
  return platform::sync_directory(folder);
}

}  // namespace wrenlow::codex_home
