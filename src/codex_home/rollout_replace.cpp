#include "codex_home/rollout_replace.h"

#include <system_error>

#include "codex_home/sqlite_fault.h"
#include "platform/atomic_replace.h"
#include "platform/private_files.h"
#include "platform/random.h"

namespace wrenlow::codex_home {

Status<> replace_file_contents(const std::filesystem::path& path, std::string_view bytes) {
  WRENLOW_TRY(std::string uuid, platform::new_uuid_text());
  std::filesystem::path temporary = path;
  temporary += "." + uuid + ".tmp";
  auto written = [&]() -> Status<> {
    WRENLOW_TRY_STATUS(sqlite_fault_point("replace.write"));
    WRENLOW_TRY(platform::UniqueFd fd, platform::create_private_file(temporary));
    WRENLOW_TRY_STATUS(platform::write_all(fd.get(), bytes));
    WRENLOW_TRY_STATUS(platform::sync_file(fd.get()));
    WRENLOW_TRY_STATUS(sqlite_fault_point("replace.rename"));
    return platform::replace_file(temporary, path);
  }();
  if (!written.ok()) {
    std::error_code ec;
    std::filesystem::remove(temporary, ec);
  }
  return written;
}

}  // namespace wrenlow::codex_home
