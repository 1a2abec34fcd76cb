#include "codex_home/config/switch_sweep.h"

#include <string_view>
#include <system_error>

#include "base/path_text.h"
#include "codex_home/common/atomic_file.h"
#include "codex_home/common/codex_home_layout.h"
#include "codex_home/threads/thread_leftovers.h"

namespace wrenlow::codex_home {
namespace fs = std::filesystem;
namespace {

bool is_leftover(const fs::directory_entry& entry) {
  if (!path_to_utf8(entry.path().filename()).starts_with(kTemporaryPrefix)) return false;
  std::error_code ec;
  const fs::file_status status = entry.symlink_status(ec);
  // A folder of that name is none of the replace's doing.
  return !ec && (fs::is_regular_file(status) || fs::is_symlink(status));
}

void remove_leftover(const fs::directory_entry& entry) {
  if (!is_leftover(entry)) return;
  std::error_code ignored;
  fs::remove(entry.path(), ignored);
}

// A folder below the home that is a link leads elsewhere: it is not swept.
bool real_folder(const fs::path& folder) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(folder, ec));
}

void remove_leftovers_in(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) remove_leftover(*it);
}

}  // namespace

void sweep_switch_leftovers(const fs::path& codex_home) {
  const CodexHomeLayout layout(codex_home);
  for (const fs::path& folder : {layout.backups(), layout.managed_auth()}) {
    if (real_folder(folder)) remove_leftovers_in(folder);
  }
  // The home itself, the rollout trees and the copy folders of a thread migration killed before
  // its journal named them are the thread history's to clear away.
  sweep_thread_leftovers(codex_home);
}

}  // namespace wrenlow::codex_home
